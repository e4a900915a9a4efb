// Capture in the real program: another client copies with xclip, the native
// monitor stages and announces it, the page moves the files into the copy's
// folder and stores the copy.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import zlib from "node:zlib";

import { Driver } from "./webdriver.mjs";

const program = process.env.TANDRILL_PROGRAM;
const home = process.env.HOME;
const appData = path.join(process.env.XDG_DATA_HOME ?? path.join(home, ".local/share"), "app.tandrill.desktop");
const clipboardRoot = path.join(appData, "clipboard");

// A PNG of a given size in one colour, written by hand (no image library).
function png(width, height) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // RGB
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(width * 3, 0x7f)]);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", zlib.deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

let driver;
const owners = [];

/** Makes xclip the clipboard owner of `file` as `type`; it serves until killed. */
function xclip(type, file) {
  const child = spawn("xclip", ["-selection", "clipboard", "-t", type, "-i", file], { stdio: "ignore" });
  owners.push(child);
  return child;
}

const invoke = (cmd, args) =>
  driver.run(
    `const [cmd, a] = args;
     const r = await fetch("ipc://localhost/" + encodeURIComponent(cmd), {method: "POST", body: JSON.stringify(a), headers: {"Content-Type": "text/plain"}});
     const text = await r.text();
     if (!r.ok) throw new Error(cmd + ": " + text);
     return JSON.parse(text);`,
    cmd,
    args,
  );

async function until(what, fn, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((ok) => setTimeout(ok, 100));
  }
}

before(async () => {
  assert.ok(program, "TANDRILL_PROGRAM names the program");
  process.env.TANDRILL_DATA_DIR = path.join(home, "capture-data");
  driver = await Driver.start();
  await driver.newSession(program, ["--automation"]);
  await driver.run(`
    while (!document.getElementById("root")?.firstElementChild) await new Promise((ok) => setTimeout(ok, 20));
    localStorage.setItem("tandrill.entry", JSON.stringify("local"));
    localStorage.setItem("shortcut", JSON.stringify("CONTROL+SHIFT+V"));
    localStorage.removeItem("tandrill.desktopOnboarding");
    history.replaceState(null, "", "#/");
    setTimeout(() => location.reload(), 0);`);
  await until("the history window", () => driver.run(`return !!document.querySelector('[data-route="history"]');`).catch(() => false));
  await driver.run(`
    window.violations = [];
    document.addEventListener("securitypolicyviolation", (e) => window.violations.push(e.violatedDirective + " " + e.blockedURI));`);
  await invoke("set_clipboard_integration_enabled", { enabled: true });
  // The monitor takes what the clipboard holds when it starts as its starting
  // point; a text that is stored shows that later changes are seen.
  for (let attempt = 0; ; attempt++) {
    const text = `warm-up ${attempt}`;
    const file = path.join(home, `warm-up-${attempt}`);
    fs.writeFileSync(file, text);
    xclip("text/plain", file);
    const seen = await until("the warm-up text", async () => {
      const page = await invoke("items_get_page", { request: {}, filter: {} });
      return page.items.some((i) => i.text === text);
    }, 3000).catch(() => false);
    if (seen) break;
    if (attempt === 20) throw new Error("the clipboard monitor stores nothing");
  }
});
after(async () => {
  for (const c of owners) c.kill();
  if (driver) await driver.stop();
});

const newestCopy = async (predicate) =>
  until("a stored copy", async () => {
    const page = await invoke("items_get_page", { request: {}, filter: {} });
    return page.items.find(predicate);
  });

test("an image copied by another client is stored as a local asset of the fixture's size", async () => {
  const file = path.join(home, "fixture.png");
  fs.writeFileSync(file, png(37, 23));
  xclip("image/png", file);
  const copy = await newestCopy((i) => typeof i.image === "string" && i.image.startsWith("asset:"));
  const asset = path.join(clipboardRoot, "copies", copy.id, copy.image.slice("asset:".length));
  const bytes = fs.readFileSync(asset);
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.deepEqual([bytes.readUInt32BE(16), bytes.readUInt32BE(20)], [37, 23]);
  const staging = path.join(clipboardRoot, "staging");
  assert.deepEqual(fs.existsSync(staging) ? fs.readdirSync(staging) : [], []);
});

test("a file named in a URI list is stored as a files copy with its bytes in the copy folder", async () => {
  const named = path.join(home, "notes.txt");
  fs.writeFileSync(named, "the file's own bytes\n");
  const list = path.join(home, "uri-list");
  fs.writeFileSync(list, `file://${named}\r\n`);
  xclip("text/uri-list", list);
  const copy = await newestCopy((i) => Array.isArray(i.files) && i.files.length === 1);
  const [entry] = copy.files;
  assert.equal(entry.name, "notes.txt");
  assert.equal(fs.readFileSync(path.join(clipboardRoot, "copies", copy.id, entry.assetId), "utf8"), "the file's own bytes\n");
  const left = fs.readdirSync(clipboardRoot).filter((n) => n !== "copies" && n !== "staging");
  assert.deepEqual(left, [], "no capture folder is left");
});

test("no policy violation was reported during the steps", async () => {
  assert.deepEqual(await driver.run(`return window.violations;`), []);
});
