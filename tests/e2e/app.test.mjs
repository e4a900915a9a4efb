// The program's own life: file-system and opener commands from the page,
// second launches on the private bus, launch at login and the log file.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { installUrlHandler } from "./url-handler.mjs";
import { alive, Driver, programProcesses } from "./webdriver.mjs";

const program = process.env.TANDRILL_PROGRAM;
const home = process.env.HOME;
const appData = path.join(process.env.XDG_DATA_HOME, "app.tandrill.desktop");
const appCache = path.join(process.env.XDG_CACHE_HOME, "app.tandrill.desktop");
const clipboard = path.join(appData, "clipboard");
const opened = path.join(home, "opened-urls");

// The program path that launch at login writes; the build is not an
// application image, so nothing else reads it.
process.env.APPIMAGE = "/opt/apps/Tandrill.AppImage";

let driver;
before(async () => {
  assert.ok(program, "TANDRILL_PROGRAM names the program");
  installUrlHandler();
  driver = await Driver.start();
  await driver.newSession(program, ["--automation"]);
  await driver.run(`
    while (!document.getElementById("root")?.firstElementChild) await new Promise((ok) => setTimeout(ok, 20));`);
  // The end of start-up: the staging folder exists.
  await until(() => fs.existsSync(path.join(clipboard, "staging")));
});
after(async () => driver && (await driver.stop().catch(() => {})));

const until = async (f) => {
  while (!(await f())) await new Promise((ok) => setTimeout(ok, 50));
};
const invoke = (cmd, args, bytes) =>
  driver.run(
    `const [cmd, callArgs, bytes] = args;
     const init = bytes === null
       ? {method: "POST", body: JSON.stringify(callArgs ?? {}), headers: {"Content-Type": "text/plain"}}
       : {method: "POST", body: new Uint8Array(bytes), headers: {"Content-Type": "application/octet-stream",
          "Tandrill-Invoke-Args": encodeURIComponent(JSON.stringify(callArgs ?? {}))}};
     const r = await fetch("ipc://localhost/" + encodeURIComponent(cmd), init);
     if ((r.headers.get("Content-Type") ?? "").startsWith("application/octet-stream"))
       return {status: r.status, bytes: Array.from(new Uint8Array(await r.arrayBuffer()))};
     return {status: r.status, value: JSON.parse(await r.text())};`,
    cmd,
    args,
    bytes ?? null,
  );
const ok = async (cmd, args, bytes) => {
  const r = await invoke(cmd, args, bytes);
  assert.equal(r.status, 200, `${cmd}: ${JSON.stringify(r.value)}`);
  return r.bytes ?? r.value;
};
const refused = async (cmd, args, bytes) => {
  const r = await invoke(cmd, args, bytes);
  assert.notEqual(r.status, 200, `${cmd} ${JSON.stringify(args)} passed`);
  return r.value;
};
const listen = (event) =>
  driver.run(
    `const [event] = args;
     window.seen = window.seen ?? {};
     window.seen[event] = 0;
     const handler = window.__TANDRILL_SHELL__.callbacks.register(() => window.seen[event]++);
     await fetch("ipc://localhost/" + encodeURIComponent("plugin:event|listen"), {method: "POST",
       body: JSON.stringify({event, handler})});`,
    event,
  );
const seen = (event) => driver.run("return window.seen[args[0]];", event);
const mode = (p) => fs.statSync(p).mode & 0o7777;
const secondLaunch = (...args) => spawnSync(program, args, { encoding: "utf8", timeout: 60000 });

// The program itself starts with "main" hidden; on a first run the page then
// shows it for the set-up steps, so its visibility here is the page's doing.
test("start-up ends with nothing captured", async () => {
  assert.deepEqual(await ok("get_clipboard_settings_status"), {
    clipboardIntegrationEnabled: false,
    sourceAttributionEnabled: false,
  });
  assert.equal(mode(clipboard), 0o700);
  assert.equal(mode(path.join(clipboard, "staging")), 0o700);
});

test("the file system reaches the clipboard root and no further", async () => {
  fs.writeFileSync(path.join(clipboard, "a.bin"), Buffer.from([1, 2, 3]));
  fs.mkdirSync(path.join(appCache, "drag-out"), { recursive: true });
  fs.writeFileSync(path.join(appCache, "drag-out", "x.txt"), "x");
  assert.deepEqual(await ok("plugin:fs|read_file", { path: path.join(clipboard, "a.bin") }), [1, 2, 3]);
  const dragOut = path.join(appCache, "drag-out", "x.txt");
  assert.equal(await refused("plugin:fs|read_file", { path: dragOut }), `forbidden path: ${dragOut}`);
  assert.equal(await ok("plugin:fs|exists", { path: path.join(appCache, "drag-out") }), true);
  for (const p of [path.join(home, "x"), clipboard + "X/a", path.join(clipboard, "..", "x")]) {
    assert.equal(await refused("plugin:fs|write_file", { path: p }, [1]), `forbidden path: ${p}`);
  }

  const dir = path.join(clipboard, "made");
  assert.equal(await ok("plugin:fs|mkdir", { path: dir, options: { mode: 0o700 } }), null);
  assert.equal(mode(dir), 0o700);
  const file = path.join(dir, "b.bin");
  assert.equal(await ok("plugin:fs|write_file", { path: file, options: { mode: 0o600 } }, [9, 8]), null);
  assert.equal(mode(file), 0o600);
  assert.deepEqual([...fs.readFileSync(file)], [9, 8]);
  assert.match(
    await refused("plugin:fs|write_file", { path: file, options: { createNew: true } }, [1]),
    /^write_file .*: File exists$/,
  );

  const rid = await ok("plugin:fs|open", { path: path.join(dir, "c.bin"), options: { write: true, create: true } });
  assert.equal(await ok("plugin:fs|write", { rid }, [4, 5, 6]), 3);
  assert.equal(await ok("plugin:resources|close", { rid }), null);
  await refused("plugin:fs|write", { rid }, [7]);
  assert.deepEqual([...fs.readFileSync(path.join(dir, "c.bin"))], [4, 5, 6]);
});

test("the opener hands allowed URLs to their handler and refuses the rest", async () => {
  assert.equal(await ok("plugin:opener|open_url", { url: "https://tandrill.app/download/" }), null);
  assert.equal(await ok("plugin:opener|open_url", { url: "mailto:someone@example.org" }), null);
  await until(() => fs.existsSync(opened) && fs.readFileSync(opened, "utf8").split("\n").length > 2);
  assert.deepEqual(fs.readFileSync(opened, "utf8").trim().split("\n").sort(), [
    "https://tandrill.app/download/",
    "mailto:someone@example.org",
  ]);
  for (const url of ["http://example.org/", "http://localhost:3001/", "javascript:alert(1)", "file:///etc/passwd"]) {
    assert.equal(await refused("plugin:opener|open_url", { url }), `Not allowed to open URL ${url}`);
  }
});

test("launch at login writes the application image's path", async () => {
  assert.equal(await ok("set_auto_start", { value: true }), null);
  const entry = path.join(home, ".config", "autostart", "Tandrill.desktop");
  assert.match(fs.readFileSync(entry, "utf8"), /\nExec="\/opt\/apps\/Tandrill\.AppImage" \n/);
  assert.equal(await ok("set_auto_start", { value: false }), null);
  assert.equal(fs.existsSync(entry), false);
});

test("a second launch shows main; only an exact --toggle acts as the shortcut", async () => {
  const logs = path.join(appData, "logs");
  const logBefore = fs.readFileSync(path.join(logs, "tandrill.log"), "utf8");
  assert.match(logBefore, / \[tandrill\] \[INFO\] Tandrill 0.0.54 started\n/);
  await listen("window_opened");
  await listen("shortcut");

  // "window_opened" is sent only when the launch had to show a hidden main.
  const wasVisible = await ok("plugin:window|is_visible");
  const plain = secondLaunch();
  assert.equal(plain.status, 0, plain.stderr);
  if (!wasVisible) await until(async () => (await seen("window_opened")) === 1);
  assert.equal(await ok("plugin:window|is_visible"), true);

  for (const flag of ["--Toggle", "--toggle=1"]) assert.equal(secondLaunch(flag).status, 0);
  const toggle = secondLaunch("--toggle");
  assert.equal(toggle.status, 0);
  await until(async () => (await seen("shortcut")) === 1);
  assert.equal(await seen("shortcut"), 1, "--Toggle and --toggle=1 are plain launches");
  assert.deepEqual(fs.readdirSync(logs), ["tandrill.log"]);
  assert.equal(fs.readFileSync(path.join(logs, "tandrill.log"), "utf8").startsWith(logBefore), true);
});

const busName = "app.tandrill.desktop.SingleInstance";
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
const instances = () => programProcesses(program);

// Last: the driver's session does not survive the process image it drives.
test("a restart replaces the process in place", async () => {
  const pid = ownerPid();
  assert.ok(pid, "the instance owns its bus name");
  const cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8");
  const started = fs.readFileSync(path.join(appData, "logs", "tandrill.log"), "utf8").split("started\n").length;
  // The reply may never reach the driver: the process image goes first.
  await driver
    .run(`fetch("ipc://localhost/restart_app", {method: "POST", body: "{}", headers: {"Content-Type": "text/plain"}});`)
    .catch(() => {});
  // The new image has run its start-up once it logs its start line again.
  await until(() => fs.readFileSync(path.join(appData, "logs", "tandrill.log"), "utf8").split("started\n").length > started);
  await until(() => ownerPid() === pid);
  assert.equal(fs.readFileSync(`/proc/${pid}/cmdline`, "utf8"), cmdline);
  assert.deepEqual(instances(), [String(pid)]);
  // "main" is back: a later launch hands over to it and it maps.
  assert.equal(secondLaunch().status, 0);
  await until(() => {
    try {
      return execFileSync("xwininfo", ["-name", "Tandrill"], { encoding: "utf8" }).includes("IsViewable");
    } catch {
      return false;
    }
  });
  // The driver lost this process with its old image: end it here.
  driver.session = null;
  process.kill(pid, "SIGTERM");
  await until(() => !alive(pid));
});
