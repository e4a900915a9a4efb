// The collection commands in the real program, driven from its page: a
// collection change is announced as a reset, a move as a touch, each before
// the command's promise resolves.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import path from "node:path";
import { after, before, test } from "node:test";

import { Driver } from "./webdriver.mjs";

const program = process.env.TANDRILL_PROGRAM;
const dataDir = path.join(process.env.HOME, "collections-data");
const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
const newId = () => Array.from(crypto.randomBytes(21), (b) => alphabet[b & 63]).join("");

let driver;
before(async () => {
  assert.ok(program, "TANDRILL_PROGRAM names the program");
  process.env.TANDRILL_DATA_DIR = dataDir;
  driver = await Driver.start();
  await driver.newSession(program, ["--automation"]);
  await driver.run(`
    while (!document.getElementById("root")?.firstElementChild) await new Promise((ok) => setTimeout(ok, 20));
    window.seq = [];
    const handler = window.__TANDRILL_SHELL__.callbacks.register((e) => window.seq.push({ event: e.payload }));
    const r = await fetch("ipc://localhost/" + encodeURIComponent("plugin:event|listen"), {method: "POST",
      body: JSON.stringify({event: "items_changed", handler})});
    if (!r.ok) throw new Error("listen: " + await r.text());`);
});
after(async () => driver && (await driver.stop()));

// Invokes from the page and gives every event and the reply in the order the
// page saw them.
const invoke = (cmd, args) =>
  driver.run(
    `const [cmd, callArgs] = args;
     window.seq = [];
     const r = await fetch("ipc://localhost/" + encodeURIComponent(cmd), {method: "POST", body: JSON.stringify(callArgs),
       headers: {"Content-Type": "text/plain"}});
     window.seq.push({ reply: { status: r.status, value: JSON.parse(await r.text()) } });
     return window.seq;`,
    cmd,
    args,
  );

const collectionId = newId();
const itemId = newId();
let created;

test("items_create_collection announces a reset before it replies", async () => {
  const seq = await invoke("items_create_collection", { request: { id: collectionId, name: " Work " } });
  assert.equal(seq.length, 2, JSON.stringify(seq));
  assert.deepEqual(seq[0], { event: { kind: "reset" } });
  assert.equal(seq[1].reply.status, 200, JSON.stringify(seq[1]));
  created = seq[1].reply.value;
  assert.equal(created.id, collectionId);
  assert.equal(created.name, "Work");
  assert.equal(created.color, "violet");
  assert.equal(created.role, "owner");
});

test("items_list_collections returns the collection and announces nothing", async () => {
  const seq = await invoke("items_list_collections", {});
  assert.deepEqual(seq, [{ reply: { status: 200, value: [created] } }]);
});

test("items_move_items moves a created copy into it after one touch", async () => {
  const [, made] = await invoke("items_create", { item: { id: itemId, source: "manual", text: "to file" } });
  assert.equal(made.reply.status, 200, JSON.stringify(made));
  const seq = await invoke("items_move_items", { request: { collectionId, itemIds: [itemId] } });
  assert.deepEqual(seq, [
    { event: { kind: "touch", itemIds: [itemId] } },
    { reply: { status: 200, value: { moved: [{ itemId, collectionId: "default" }] } } },
  ]);
  const [copy] = await invoke("items_get_item", { itemId });
  assert.equal(copy.reply.value.collectionId, collectionId);
});
