// Capture in the real program: another client copies with xclip, the native
// monitor stages and announces it, the page moves the files into the copy's
// folder and stores the copy.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { startCapturingProgram, stopOwners, until, xclip } from "./clipboard.mjs";
import { png } from "./images.mjs";
import { invokeFromPage } from "./webdriver.mjs";

const home = process.env.HOME;
const appData = path.join(process.env.XDG_DATA_HOME ?? path.join(home, ".local/share"), "app.tandrill.desktop");
const clipboardRoot = path.join(appData, "clipboard");

let driver;
const invoke = (cmd, args) => invokeFromPage(driver, cmd, args);

before(async () => {
  driver = await startCapturingProgram("capture-data", { show: false });
});
after(async () => {
  stopOwners();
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
