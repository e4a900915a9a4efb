// The item commands in the real program, driven from its page: events reach
// the page before the command's promise resolves.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { invokeRecorded, newId, startRecordingItemChanges } from "./webdriver.mjs";

const program = process.env.TANDRILL_PROGRAM;
const dataDir = path.join(process.env.HOME, "items-data");

let driver;
before(async () => {
  assert.ok(program, "TANDRILL_PROGRAM names the program");
  driver = await startRecordingItemChanges(program, dataDir);
});
after(async () => driver && (await driver.stop()));

const invoke = (cmd, args) => invokeRecorded(driver, cmd, args);

const id = newId();

test("items_create stores a declared copy in the data folder and announces it first", async () => {
  const seq = await invoke("items_create", {
    item: { id, source: "manual", text: "from the page", itemSource: { path: [{ kind: "browser.tab", name: "Docs" }] } },
  });
  assert.equal(seq.length, 2, JSON.stringify(seq));
  assert.deepEqual(seq[0], { event: { kind: "upsert", itemIds: [id] } });
  assert.equal(seq[1].reply.status, 200, JSON.stringify(seq[1]));
  assert.equal(seq[1].reply.value.id, id);
  assert.ok(fs.existsSync(path.join(dataDir, "tandrill.db")));
});

test("items_get_item returns the copy", async () => {
  const [reply] = await invoke("items_get_item", { itemId: id });
  assert.equal(reply.reply.status, 200);
  assert.equal(reply.reply.value.text, "from the page");
});

test("items_get_total without a filter is the plain argument error", async () => {
  const seq = await invoke("items_get_total", {});
  assert.deepEqual(seq, [
    {
      reply: {
        status: 400,
        value: "invalid args `filter` for command `items_get_total`: command items_get_total missing required key filter",
      },
    },
  ]);
});

test("items_delete announces the delete before it replies 1", async () => {
  const seq = await invoke("items_delete", { request: { itemId: id } });
  assert.deepEqual(seq, [{ event: { kind: "delete", itemIds: [id] } }, { reply: { status: 200, value: 1 } }]);
  const [missing] = await invoke("items_get_item", { itemId: id });
  assert.deepEqual(missing.reply, { status: 400, value: { status: 404, message: "Copy not found" } });
});
