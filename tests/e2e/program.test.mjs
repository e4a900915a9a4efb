// The real program driven through WebKitWebDriver. Every check makes its
// calls from a script run in the page, so it holds whatever the page shows.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";

import { Driver } from "./webdriver.mjs";

const program = process.env.TANDRILL_PROGRAM;
const appData = path.join(process.env.XDG_DATA_HOME, "app.tandrill.desktop");
// A 1x1 PNG.
const png = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);

let driver;
before(async () => {
  assert.ok(program, "TANDRILL_PROGRAM names the program");
  driver = await Driver.start();
  await driver.newSession(program, ["--automation"]);
  await driver.run(`
    while (!document.getElementById("root")?.firstElementChild) await new Promise((ok) => setTimeout(ok, 20));`);
});
after(async () => driver && (await driver.stop()));

const invoke = (cmd, args) =>
  driver.run(
    `const [cmd, callArgs] = args;
     const r = await fetch("ipc://localhost/" + encodeURIComponent(cmd), {method: "POST", body: JSON.stringify(callArgs ?? {}),
       headers: {"Content-Type": "text/plain"}});
     return {status: r.status, value: JSON.parse(await r.text())};`,
    cmd,
    args,
  );
const ok = async (cmd, args) => {
  const r = await invoke(cmd, args);
  assert.equal(r.status, 200, `${cmd}: ${JSON.stringify(r.value)}`);
  return r.value;
};
const sh = (cmd, ...args) => execFileSync(cmd, args, { encoding: "utf8" });
const until = async (f) => {
  while (!(await f())) await new Promise((ok) => setTimeout(ok, 50));
};

test("the main page booted and reads the identity", async () => {
  assert.equal(await driver.run("return document.getElementById('root').childElementCount > 0;"), true);
  assert.equal(await ok("plugin:app|version"), "0.0.54");
  assert.equal(await ok("plugin:app|name"), "tandrill");
  assert.equal(await ok("plugin:app|identifier"), "app.tandrill.desktop");
  assert.equal(await ok("plugin:path|resolve_directory", { directory: "AppData" }), appData);
  assert.ok(appData.startsWith(process.env.HOME + "/"));
});

test("clipboard settings round-trip", async () => {
  assert.deepEqual(await ok("get_clipboard_settings_status"), {
    clipboardIntegrationEnabled: false,
    sourceAttributionEnabled: false,
  });
  assert.equal(await ok("set_clipboard_integration_enabled", { enabled: true }), null);
  assert.equal((await ok("get_clipboard_settings_status")).clipboardIntegrationEnabled, true);
});

test("commands main is not granted are refused with the access-list text", async () => {
  for (const cmd of ["screenshot_choice", "focused_editor_request", "plugin:window|close", "plugin:fs|read_dir"]) {
    assert.deepEqual(await invoke(cmd, {}), { status: 403, value: `Command ${cmd} not allowed by ACL` });
  }
});

test("the pointer position comes from the window system", async () => {
  sh("xdotool", "mousemove", "100", "200");
  assert.deepEqual(await ok("get_mouse_position"), [100, 200]);
});

test("main shows at its fixed size above others, and a close request reaches the page", async () => {
  // A first run (no entry stored) opens setup and the page shows the window
  // itself, so it need not start hidden here; showing again is harmless.
  await ok("plugin:window|show");
  assert.equal(await ok("plugin:window|is_visible"), true);
  await until(() => sh("xprop", "-name", "Tandrill", "_NET_WM_STATE").includes("_NET_WM_STATE_ABOVE"));
  const info = sh("xwininfo", "-name", "Tandrill");
  assert.match(info, /Width: 360\n/);
  assert.match(info, /Height: 520\n/);
  const hints = sh("xprop", "-name", "Tandrill", "WM_NORMAL_HINTS");
  assert.match(hints, /program specified minimum size: 360 by 520/);
  assert.match(hints, /program specified maximum size: 360 by 520/);

  await driver.run(`
    window.closeRequests = 0;
    const handler = window.__TANDRILL_SHELL__.callbacks.register(() => window.closeRequests++);
    await fetch("ipc://localhost/" + encodeURIComponent("plugin:event|listen"), {method: "POST",
      body: JSON.stringify({event: "window:close-requested", handler})});`);
  sh("wmctrl", "-c", "Tandrill");
  await until(async () => (await driver.run("return window.closeRequests;")) === 1);
  assert.equal(await ok("plugin:window|is_visible"), true, "the window stays");
  assert.match(sh("xwininfo", "-name", "Tandrill"), /IsViewable/);
});

test("images load from the clipboard root only", async () => {
  const staged = path.join(appData, "clipboard", "staging", "shot 1.png");
  const outside = path.join(process.env.HOME, "outside.png");
  fs.mkdirSync(path.dirname(staged), { recursive: true });
  fs.writeFileSync(staged, png);
  fs.writeFileSync(outside, png);
  const load = (file) =>
    driver.run(
      `const img = new Image();
       img.src = "asset://localhost/" + encodeURIComponent(args[0]);
       return await new Promise((ok) => { img.onload = () => ok("loaded"); img.onerror = () => ok("failed"); });`,
      file,
    );
  assert.equal(await load(staged), "loaded");
  assert.equal(await load(outside), "failed");
});

test("navigating away is refused and leaves the page as it was", async () => {
  let requests = 0;
  const server = http.createServer((req, res) => {
    requests++;
    res.end("away");
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const url = `http://127.0.0.1:${server.address().port}/`;
  try {
    await driver.run("window.kept = 'state'; location.href = args[0];", url);
    await new Promise((ok) => setTimeout(ok, 300));
    assert.deepEqual(await driver.run("return [window.kept, location.href.split(\"#\")[0]];"), ["state", "tandrill://localhost/index.html"]);
    assert.equal(requests, 0);
  } finally {
    server.close();
  }
});
