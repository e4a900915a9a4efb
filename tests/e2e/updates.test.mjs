// Updates in the real program. As an application image (a copy of the
// program marked with scripts/set-bundle-kind, run as
// <tmp>/apps/Tandrill.AppImage with APPIMAGE set), it checks the test update
// host (the scripted HTTPS server tests/support/object-storage, reached
// through the test build's seams), downloads a signed image, and on "Restart
// and update" renames it over the file and restarts into it. Installed from
// a package (the program as built), it sends no updater command and shows
// the fake service's "Update Required" notice.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { after, before, test } from "node:test";

import { fakeServiceLog, resetFakeService, scriptFakeService } from "../fake-service/control.mjs";
import { alive, Driver, enterApp } from "./webdriver.mjs";

const program = process.env.TANDRILL_PROGRAM;
const support = process.env.TANDRILL_SUPPORT;
const certs = process.env.TANDRILL_TEST_CERTS;
const home = process.env.HOME;
const keyDir = process.env.TANDRILL_UPDATE_KEY_DIR;
const appCache = path.join(process.env.XDG_CACHE_HOME, "app.tandrill.desktop");
const opened = path.join(home, "opened-urls");
const busName = "app.tandrill.desktop.SingleInstance";

for (const name of ["http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"]) {
  delete process.env[name];
}

// Waits for `f`; a wait that outlasts a minute fails with what it waited for.
const until = async (f, what = String(f)) => {
  const limit = Date.now() + 60_000;
  while (!(await f())) {
    if (Date.now() > limit) throw new Error(`still waiting for ${what}`);
    await new Promise((ok) => setTimeout(ok, 50));
  }
};

let server;
let ports;
const control = async (method, route, body) => {
  const r = await fetch(`http://127.0.0.1:${ports.control}${route}`, { method, body: body && JSON.stringify(body) });
  assert.ok(r.ok, `${method} ${route}`);
  return r.json();
};
const storageRequests = async () => (await control("GET", "/log")).requests;

const work = fs.mkdtempSync(path.join(os.tmpdir(), "tandrill-updates-"));
const apps = path.join(work, "apps");
const appImage = path.join(apps, "Tandrill.AppImage");
const nextApp = path.join(work, "next", "Tandrill-next");
const record = path.join(work, "argv-record");
const imageUrlPath = "/images/Tandrill-0.0.55.AppImage";

function sign(file, comment, key) {
  const sig = `${file}.minisig`;
  fs.rmSync(sig, { force: true });
  execFileSync("minisign", ["-S", "-s", key, "-m", file, "-x", sig, "-t", comment], { stdio: "ignore" });
  return fs.readFileSync(sig, "utf8");
}

// The offered image: it records its argv, then runs the second copy of the
// program with the same arguments in the same process.
const newImage = `#!/bin/sh\nprintf '%s\\n' "$@" > '${record}'\nexec '${nextApp}' "$@"\n`;

async function serveUpdate(key) {
  const file = path.join(work, "offered");
  fs.writeFileSync(file, newImage);
  const signature = sign(file, "tandrill-update version=0.0.55 platform=linux-x86_64", key);
  const manifest = {
    version: "0.0.55",
    pub_date: "2026-12-01T10:00:00Z",
    notes: "Test notes",
    platforms: {
      "linux-x86_64": { url: `https://updates.tandrill.test${imageUrlPath}`, size: Buffer.byteLength(newImage), signature },
    },
  };
  await control("POST", "/reset");
  await control("POST", "/routes", {
    "/updater/linux/latest.json": { body_b64: Buffer.from(JSON.stringify(manifest)).toString("base64") },
    [imageUrlPath]: { body_b64: Buffer.from(newImage).toString("base64") },
  });
}

const ownerPid = () => {
  try {
    const out = execFileSync(
      "gdbus",
      ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
        "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", busName],
      { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] },
    );
    return Number(out.match(/\(uint32 (\d+),\)/)[1]);
  } catch {
    return null;
  }
};

const fileState = (p) => {
  const st = fs.statSync(p);
  return { bytes: fs.readFileSync(p).toString("base64"), ino: st.ino, mode: st.mode & 0o7777 };
};

const bannerText = (driver) =>
  driver.run(`return document.querySelector('[data-testid="update-banner-region"]')?.textContent ?? "";`);

// A URL handler that records what it was given.
function installUrlHandler() {
  const handlers = path.join(process.env.XDG_DATA_HOME, "applications");
  fs.mkdirSync(handlers, { recursive: true });
  const script = path.join(home, "record-url");
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  fs.writeFileSync(
    path.join(handlers, "tandrill-test-url.desktop"),
    `[Desktop Entry]\nType=Application\nName=Record URL\nExec=${script} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\nNoDisplay=true\n`,
  );
  fs.mkdirSync(process.env.XDG_CONFIG_HOME, { recursive: true });
  fs.writeFileSync(
    path.join(process.env.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/https=tandrill-test-url.desktop\nx-scheme-handler/http=tandrill-test-url.desktop\n",
  );
}

before(async () => {
  assert.ok(program && certs && keyDir && process.env.TANDRILL_DOWNLOAD_PAGE,
    "TANDRILL_PROGRAM, TANDRILL_TEST_CERTS, TANDRILL_UPDATE_KEY_DIR and TANDRILL_DOWNLOAD_PAGE are set");
  server = spawn(path.join(support, "object-storage"), [certs], { stdio: ["ignore", "pipe", "inherit"] });
  const [line] = await readline.createInterface({ input: server.stdout })[Symbol.asyncIterator]().next().then((r) => [r.value]);
  ports = JSON.parse(line);
  process.env.TANDRILL_TEST_CA_FILE = path.join(certs, "ca.pem");
  process.env.TANDRILL_TEST_CONNECT_TO = `:443:127.0.0.1:${ports.https}`;

  fs.mkdirSync(apps, { recursive: true });
  fs.mkdirSync(path.dirname(nextApp), { recursive: true });
  fs.copyFileSync(program, appImage);
  fs.chmodSync(appImage, 0o755);
  execFileSync(path.join(support, "..", "..", "scripts", "set-bundle-kind"), [appImage, "appimage"]);
  fs.copyFileSync(appImage, nextApp);
  fs.chmodSync(nextApp, 0o755);
  execFileSync("minisign", ["-G", "-W", "-p", path.join(work, "other.pub"), "-s", path.join(work, "other.key")], {
    stdio: "ignore",
  });
  installUrlHandler();
});
after(async () => {
  if (server) server.kill();
  fs.rmSync(work, { recursive: true, force: true });
});

test("an update signed with another key is never offered", async () => {
  await serveUpdate(path.join(work, "other.key"));
  process.env.APPIMAGE = appImage;
  const before = fileState(appImage);
  const driver = await Driver.start();
  try {
    await driver.newSession(appImage, ["--automation"]);
    await driver.run(`while (!document.getElementById("root")?.firstElementChild) await new Promise((ok) => setTimeout(ok, 20));`);
    await driver.run(`window.dispatchEvent(new Event("online"));`);
    // The controller's check has the manifest; the program's answer to it
    // is the same refusal for the page's own check.
    await until(async () => (await storageRequests()).some((r) => r.body_sent > 0));
    const refused = await driver.run(
      `const r = await fetch("ipc://localhost/" + encodeURIComponent("plugin:updater|check"), {method: "POST",
         body: "{}", headers: {"Content-Type": "text/plain"}});
       return { ok: r.ok, text: await r.text() };`,
    );
    assert.deepEqual(refused, { ok: false, text: JSON.stringify("The update is signed with another key") });
    // Rids the page never got, and a time-out out of range, are refused before any request.
    const asked = (await storageRequests()).length;
    const call = (cmd, a) =>
      driver.run(
        `const r = await fetch("ipc://localhost/" + encodeURIComponent(args[0]), {method: "POST",
           body: JSON.stringify(args[1]), headers: {"Content-Type": "text/plain"}});
         return JSON.parse(await r.text());`,
        cmd,
        a,
      );
    assert.equal(await call("plugin:updater|install", { updateRid: 4242, bytesRid: 4243 }), "resource id 4242 is invalid");
    assert.equal(
      await call("plugin:updater|download", { rid: 4242, onEvent: { __channel__: 1 } }),
      "resource id 4242 is invalid",
    );
    assert.match(await call("plugin:updater|check", { timeout: 0 }), /^invalid args `timeout` for command `plugin:updater\|check`/);
    assert.equal((await storageRequests()).length, asked);
    assert.equal(await bannerText(driver), "");
    const targets = (await storageRequests()).map((r) => r.target);
    assert.ok(targets.length >= 2 && targets.every((t) => t === "/updater/linux/latest.json"), `the image is never asked for: ${targets}`);
    assert.deepEqual(fileState(appImage), before);
    assert.deepEqual(fs.readdirSync(apps), ["Tandrill.AppImage"]);
  } finally {
    await driver.stop();
    delete process.env.APPIMAGE;
  }
});

test("an application image downloads a signed update and restarts into it", async () => {
  await serveUpdate(path.join(keyDir, "update.key"));
  process.env.APPIMAGE = appImage;
  const driver = await Driver.start();
  let pid = null;
  try {
    await driver.newSession(appImage, ["--automation"]);
    await driver.run(`while (!document.getElementById("root")?.firstElementChild) await new Promise((ok) => setTimeout(ok, 20));`);
    pid = ownerPid();
    assert.ok(pid, "the instance owns its bus name");
    const cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").filter(Boolean);
    await driver.run(`window.dispatchEvent(new Event("online"));`);
    await until(async () => (await bannerText(driver)).includes("Tandrill 0.0.55 is ready"));
    const targets = (await storageRequests()).map((r) => r.target);
    assert.deepEqual(targets, ["/updater/linux/latest.json", imageUrlPath]);
    const inode = fs.statSync(appImage).ino;
    await driver
      .run(`[...document.querySelectorAll('[data-testid="update-banner-region"] button')]
              .find((b) => b.textContent === "Restart and update").click();`)
      .catch(() => {});
    // The same process runs the offered image, which runs the second copy.
    await until(() => fs.existsSync(record) && fs.readFileSync(record, "utf8").length > 0);
    await until(() => ownerPid() === pid && fs.readlinkSync(`/proc/${pid}/exe`) === nextApp);
    assert.deepEqual(fs.readFileSync(record, "utf8").split("\n").filter(Boolean), cmdline.slice(1));
    assert.equal(fs.readFileSync(appImage, "utf8"), newImage);
    assert.notEqual(fs.statSync(appImage).ino, inode, "renamed into place");
    assert.equal(fs.statSync(appImage).mode & 0o7777, 0o755);
    assert.deepEqual(fs.readdirSync(apps), ["Tandrill.AppImage"]);
    assert.deepEqual(fs.readdirSync(path.join(appCache, "updates")), []);
    // "main" is back: a second launch hands over to it and it maps.
    execFileSync(nextApp, [], { stdio: "ignore", env: { ...process.env, APPIMAGE: appImage } });
    await until(() => {
      try {
        return execFileSync("xwininfo", ["-name", "Tandrill"], { encoding: "utf8" }).includes("IsViewable");
      } catch {
        return false;
      }
    });
  } finally {
    // The driver lost this process with its old image: end it here.
    driver.session = null;
    if (pid && alive(pid)) {
      process.kill(pid, "SIGTERM");
      await until(() => !alive(pid));
    }
    await driver.stop();
    delete process.env.APPIMAGE;
  }
});

test("a package install sends no updater command and shows the service's notice", async () => {
  await resetFakeService();
  const available = { status: 200, body: { updateAvailable: true, latestVersion: "0.0.60" } };
  await scriptFakeService("desktop/update-status", [available, available, available], "GET");
  await control("POST", "/reset");
  const driver = await Driver.start();
  try {
    await driver.newSession(program, ["--automation"]);
    await Promise.race([
      enterApp(driver),
      new Promise((_, fail) => setTimeout(() => fail(new Error("the history window did not open")), 60_000)),
    ]);
    await until(() => driver.run(`return document.body.textContent.includes("Update Required");`), "the notice");
    assert.ok(await driver.run(`return document.body.textContent.includes("A new version of the app is available");`));
    assert.equal(await bannerText(driver), "");
    const asked = (await fakeServiceLog()).filter((r) => r.route === "desktop/update-status");
    assert.ok(asked.length >= 1, "the notice asks the service");
    // Every updater command answers, and refuses this installation.
    for (const cmd of ["check", "download", "install", "download_and_install"]) {
      const reply = await driver.run(
        `const r = await fetch("ipc://localhost/" + encodeURIComponent(args[0]), {method: "POST", body: "{}",
           headers: {"Content-Type": "text/plain"}});
         return { ok: r.ok, text: await r.text() };`,
        `plugin:updater|${cmd}`,
      );
      assert.equal(reply.ok, false, cmd);
      assert.equal(JSON.parse(reply.text), "Automatic updates are not available for this installation", cmd);
    }
    assert.deepEqual(await storageRequests(), [], "nothing reached the update host");
    await driver.run(`[...document.querySelectorAll("[data-update-notice] a")].find((a) => a.textContent === "Download Latest Version").click();`);
    await until(() => fs.existsSync(opened) && fs.readFileSync(opened, "utf8").length > 0, "the download page to open");
    assert.equal(fs.readFileSync(opened, "utf8").trim(), process.env.TANDRILL_DOWNLOAD_PAGE);
  } finally {
    await driver.stop();
  }
});
