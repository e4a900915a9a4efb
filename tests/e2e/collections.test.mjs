// The collection commands in the real program, driven from its page: a
// collection change is announced as a reset, a move as a touch, each before
// the command's promise resolves.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";

import { invokeRecorded, newId, startRecordingItemChanges } from "./webdriver.mjs";

const program = process.env.TANDRILL_PROGRAM;
const dataDir = path.join(process.env.HOME, "collections-data");

let driver;
before(async () => {
  assert.ok(program, "TANDRILL_PROGRAM names the program");
  driver = await startRecordingItemChanges(program, dataDir);
});
after(async () => driver && (await driver.stop()));

const invoke = (cmd, args) => invokeRecorded(driver, cmd, args);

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
