// A screenshot through the real program, as the main window and the overlay
// page drive it: "main" starts the capture, the overlay window (reached by
// its own WebDriver window handle) reads the session, presents itself and
// hands a choice back; the main page ends the capture keeping the pixels,
// fetches the crop and saves it as an image copy. The X server's root shows a known
// picture (root_pattern), so the crop's pixels can be checked.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import zlib from "node:zlib";

import { Driver } from "./webdriver.mjs";

const program = process.env.TANDRILL_PROGRAM;
const rootPattern = process.env.TANDRILL_ROOT_PATTERN;
const clipboard = path.join(process.env.XDG_DATA_HOME, "app.tandrill.desktop", "clipboard");
const staging = path.join(clipboard, "staging");

const sh = (cmd, ...args) => execFileSync(cmd, args, { encoding: "utf8" });
const until = async (f) => {
  while (!(await f())) await new Promise((ok) => setTimeout(ok, 50));
};

// An 8-bit RGBA PNG's pixels.
function decodePng(bytes) {
  const buf = Buffer.from(bytes);
  assert.equal(buf.subarray(0, 8).toString("latin1"), "\x89PNG\r\n\x1a\n");
  let width = 0, height = 0;
  const idat = [];
  for (let at = 8; at < buf.length; ) {
    const len = buf.readUInt32BE(at);
    const kind = buf.subarray(at + 4, at + 8).toString("latin1");
    const data = buf.subarray(at + 8, at + 8 + len);
    if (kind === "IHDR") {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      assert.deepEqual([data[8], data[9], data[12]], [8, 6, 0], "8-bit RGBA, not interlaced");
    } else if (kind === "IDAT") idat.push(data);
    at += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * 4;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const row = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= 4 ? out[y * stride + i - 4] : 0;
      const b = y > 0 ? out[(y - 1) * stride + i] : 0;
      const c = i >= 4 && y > 0 ? out[(y - 1) * stride + i - 4] : 0;
      const p = a + b - c;
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a
        : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      const pred = [0, a, b, (a + b) >> 1, paeth][filter];
      out[y * stride + i] = (row[i] + pred) & 255;
    }
  }
  return { width, height, pixels: out };
}

// The root_pattern "xy" picture: pixel (x, y) is (x & 255, y & 255, (x >> 8) ^ (y >> 8)).
function patternRegion(sx, sy, w, h) {
  const out = Buffer.alloc(w * h * 4);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const [px, py] = [sx + x, sy + y];
      out.set([px & 255, py & 255, (px >> 8) ^ (py >> 8), 255], (y * w + x) * 4);
    }
  return out;
}

let driver;
let mainHandle;
before(async () => {
  assert.ok(program, "TANDRILL_PROGRAM names the program");
  assert.ok(rootPattern, "TANDRILL_ROOT_PATTERN names the drawing program");
  assert.equal(sh(rootPattern, "xy"), "ready\n");
  sh("xdotool", "mousemove", "400", "300");
  driver = await Driver.start();
  await driver.newSession(program, ["--automation"]);
  await driver.run(`
    while (!document.getElementById("root")?.firstElementChild) await new Promise((ok) => setTimeout(ok, 20));`);
  mainHandle = await driver.request("GET", `/session/${driver.session}/window`);
});
after(async () => {
  await driver?.stop();
});

const call = (cmd, args) =>
  driver.run(
    `const [cmd, callArgs] = args;
     const r = await fetch("ipc://localhost/" + encodeURIComponent(cmd), {method: "POST",
       body: JSON.stringify(callArgs ?? {}), headers: {"Content-Type": "text/plain"}});
     if ((r.headers.get("Content-Type") ?? "").startsWith("application/octet-stream"))
       return {status: r.status, bytes: Array.from(new Uint8Array(await r.arrayBuffer()))};
     return {status: r.status, value: JSON.parse(await r.text())};`,
    cmd,
    args,
  );
const ok = async (cmd, args) => {
  const r = await call(cmd, args);
  assert.equal(r.status, 200, `${cmd}: ${JSON.stringify(r.value)}`);
  return r.bytes ?? r.value;
};
const switchTo = (handle) => driver.request("POST", `/session/${driver.session}/window`, { handle });

test("a choice made in the overlay comes back to main as a cropped image copy", async () => {
  assert.equal((await call("plugin:window|show")).status, 200);
  await until(() => sh("xwininfo", "-name", "Tandrill").includes("IsViewable"));
  await driver.run(`
    window.choices = [];
    const handler = window.__TANDRILL_SHELL__.callbacks.register((e) => window.choices.push(e.payload));
    await fetch("ipc://localhost/" + encodeURIComponent("plugin:event|listen"), {method: "POST",
      body: JSON.stringify({event: "screenshot_choice", handler})});`);
  assert.equal(await ok("begin_screenshot_capture", { settings: { canExtract: false, canDescribe: false } }), null);
  assert.doesNotMatch(sh("xwininfo", "-name", "Tandrill"), /IsViewable/);
  const staged = fs.readdirSync(staging).filter((n) => /^screenshot-[A-Za-z0-9_-]{21}\.png$/.test(n));
  assert.equal(staged.length, 1, fs.readdirSync(staging).join(", "));

  // The overlay, through its own window handle.
  let overlay;
  await until(async () => {
    const handles = await driver.request("GET", `/session/${driver.session}/window/handles`);
    overlay = handles.find((h) => h !== mainHandle);
    return overlay !== undefined;
  });
  await switchTo(overlay);
  const session = await ok("screenshot_editor_session");
  assert.equal(session.path, path.join(staging, staged[0]));
  assert.deepEqual([session.width, session.height], [1920, 1080]);
  assert.deepEqual(session.frame, { x: 0, y: 0, width: 1920, height: 1080 });
  assert.equal(await ok("present_screenshot_capture"), null);
  await until(() => sh("xwininfo", "-name", "Tandrill screenshot").includes("IsViewable"));
  const choice = { action: "save", crop: { sx: 10, sy: 10, width: 200, height: 100 }, markup: null };
  assert.equal(await ok("screenshot_choice", { choice }), null);

  // Back in main: the page takes the choice, ends the capture keeping the
  // pixels, crops, and saves the crop as an asset of a new image copy.
  await switchTo(mainHandle);
  await until(async () => (await driver.run("return window.choices.length;")) === 1);
  assert.deepEqual(await driver.run("return window.choices[0];"), choice);
  const copies = path.join(clipboard, "copies");
  let copyId;
  let assetId;
  await until(() => {
    if (!fs.existsSync(copies)) return false;
    for (const c of fs.readdirSync(copies)) {
      const files = fs.readdirSync(path.join(copies, c));
      if (files.length > 0) [copyId, assetId] = [c, files[0]];
    }
    return copyId !== undefined;
  });
  await until(async () => (await call("items_get_item", { itemId: copyId })).status === 200);
  const item = JSON.stringify(await ok("items_get_item", { itemId: copyId }));
  assert.match(item, new RegExp(`"image":"asset:${assetId}"`));
  assert.match(item, /"subType":"screenshot"/);
  const image = decodePng(fs.readFileSync(path.join(copies, copyId, assetId)));
  assert.deepEqual([image.width, image.height], [200, 100]);
  assert.ok(image.pixels.equals(patternRegion(10, 10, 200, 100)), "the saved crop shows the root's picture");

  // The overlay is gone, main is back, nothing is left staged.
  await until(async () => (await driver.request("GET", `/session/${driver.session}/window/handles`)).length === 1);
  await until(() => sh("xwininfo", "-name", "Tandrill").includes("IsViewable"));
  assert.deepEqual(fs.readdirSync(staging).filter((n) => n.startsWith("screenshot-")), []);
});
