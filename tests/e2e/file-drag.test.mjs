// Dragging a copy's files out of the real program's main window into another
// X client, with xdotool holding the pointer button; and the drag-out folder
// at start-up and exit.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { Tray } from "./tray.mjs";
import { Driver, newId } from "./webdriver.mjs";

const program = process.env.TANDRILL_PROGRAM;
const dropTarget = process.env.TANDRILL_DROP_TARGET;
const appData = path.join(process.env.XDG_DATA_HOME, "app.tandrill.desktop");
const dragOut = path.join(process.env.XDG_CACHE_HOME, "app.tandrill.desktop", "drag-out");
const dropped = path.join(process.env.HOME, "dropped");
const support = process.env.TANDRILL_SUPPORT;
const copyId = newId();
const assetId = newId();

const sh = (cmd, ...args) => execFileSync(cmd, args, { encoding: "utf8" });
const until = async (f) => {
  while (!(await f())) await new Promise((ok) => setTimeout(ok, 50));
};

let driver;
let target;
let tray;
before(async () => {
  assert.ok(program, "TANDRILL_PROGRAM names the program");
  assert.ok(dropTarget, "TANDRILL_DROP_TARGET names the drop target");
  const copy = path.join(appData, "clipboard", "copies", copyId);
  fs.mkdirSync(copy, { recursive: true });
  fs.writeFileSync(path.join(copy, assetId), "dragged out of the window");
  // Exports left by an earlier run: one two hours old, one ten seconds old.
  for (const [name, age] of [["stale", "2 hours ago"], ["fresh", "10 seconds ago"]]) {
    fs.mkdirSync(path.join(dragOut, name), { recursive: true });
    sh("touch", "-d", age, path.join(dragOut, name));
  }
  target = spawn(dropTarget, [dropped], { stdio: "inherit" });
  await until(() => fs.existsSync(dropped + ".ready"));
  tray = await Tray.start(support, path.join(process.env.HOME, "sni-items"));

  driver = await Driver.start();
  await driver.newSession(program, ["--automation"]);
  await driver.run(`
    while (!document.getElementById("root")?.firstElementChild) await new Promise((ok) => setTimeout(ok, 20));`);
  await until(() => tray.registered());
});
after(async () => {
  await driver?.stop();
  target?.kill();
  tray?.stop();
});

const invoke = (cmd, args) =>
  driver.run(
    `const [cmd, callArgs] = args;
     const r = await fetch("ipc://localhost/" + encodeURIComponent(cmd), {method: "POST", body: JSON.stringify(callArgs ?? {}),
       headers: {"Content-Type": "text/plain"}});
     return {status: r.status, value: JSON.parse(await r.text())};`,
    cmd,
    args,
  );

test("start-up prunes the export two hours old and keeps the recent one", () => {
  assert.equal(fs.existsSync(path.join(dragOut, "stale")), false);
  assert.equal(fs.existsSync(path.join(dragOut, "fresh")), true);
});

test("an unknown asset is refused with the plain message", async () => {
  assert.deepEqual(await invoke("start_file_drag", { itemId: copyId, files: [{ assetId: newId(), name: "x.txt" }] }), {
    status: 400,
    value: "This file is not on this device",
  });
});

test("the drop target receives the exported file", async () => {
  assert.equal((await invoke("plugin:window|show")).status, 200);
  await until(() => sh("xwininfo", "-name", "Tandrill").includes("IsViewable"));
  sh("xdotool", "search", "--sync", "--name", "^Tandrill$", "mousemove", "--window", "%1", "180", "260", "sleep", "0.2",
    "mousedown", "1");
  const r = await invoke("start_file_drag", { itemId: copyId, files: [{ assetId, name: "notes #1.txt" }] });
  assert.deepEqual(r, { status: 200, value: null });
  // The drag keeps its source window: hiding succeeds and leaves it mapped.
  assert.deepEqual(await invoke("hide_window"), { status: 200, value: null });
  assert.match(sh("xwininfo", "-name", "Tandrill"), /IsViewable/);
  sh("xdotool", "search", "--sync", "--name", "tandrill drop target", "mousemove", "--window", "%1", "100", "100",
    "sleep", "0.3", "mousemove_relative", "5", "5", "sleep", "0.3", "mousemove_relative", "5", "5", "sleep", "0.3",
    "mouseup", "1");
  await until(() => fs.existsSync(dropped + ".1"));
  const uris = fs.readFileSync(dropped + ".1", "utf8").trim().split("\n");
  assert.equal(uris.length, 1, uris.join("\n"));
  assert.match(uris[0], new RegExp(`^file://${dragOut}/[A-Za-z0-9_-]{21}/notes%20%231\\.txt$`));
  const file = decodeURIComponent(new URL(uris[0]).pathname);
  assert.equal(fs.readFileSync(file, "utf8"), "dragged out of the window");
  // Once the drag has ended, the window hides again.
  await until(async () => {
    assert.deepEqual(await invoke("hide_window"), { status: 200, value: null });
    return !sh("xwininfo", "-name", "Tandrill").includes("IsViewable");
  });
  assert.equal((await invoke("plugin:window|show")).status, 200);
  await until(() => sh("xwininfo", "-name", "Tandrill").includes("IsViewable"));
});

test("the tray's Quit during a drag removes drag-out", async () => {
  sh("xdotool", "search", "--sync", "--name", "^Tandrill$", "mousemove", "--window", "%1", "180", "260", "sleep", "0.2",
    "mousedown", "1");
  const r = await invoke("start_file_drag", { itemId: copyId, files: [{ assetId, name: "again.txt" }] });
  assert.deepEqual(r, { status: 200, value: null });
  assert.equal(fs.existsSync(dragOut), true);
  const pid = Number(sh("xdotool", "search", "--name", "^Tandrill$", "getwindowpid").trim());
  tray.click("Quit");
  await until(() => {
    try {
      process.kill(pid, 0);
      return false;
    } catch {
      return true;
    }
  });
  sh("xdotool", "mouseup", "1");
  assert.equal(fs.existsSync(dragOut), false);
});
