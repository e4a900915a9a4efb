// The tag commands in the real program, driven from its page: the touch of
// an attach reaches the page before the command's promise resolves.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";

import { invokeRecorded, newId, startRecordingItemChanges } from "./webdriver.mjs";

const program = process.env.TANDRILL_PROGRAM;
const dataDir = path.join(process.env.HOME, "tags-data");

let driver;
before(async () => {
  assert.ok(program, "TANDRILL_PROGRAM names the program");
  driver = await startRecordingItemChanges(program, dataDir);
});
after(async () => driver && (await driver.stop()));

const invoke = (cmd, args) => invokeRecorded(driver, cmd, args);

const id = newId();

test("items_attach_tag announces the touch before it replies", async () => {
  const created = await invoke("items_create", { item: { id, source: "manual", text: "tag me" } });
  assert.equal(created.at(-1).reply.status, 200, JSON.stringify(created));
  const seq = await invoke("items_attach_tag", { itemId: id, tagName: "from the page" });
  assert.deepEqual(seq, [{ event: { kind: "touch", itemIds: [id] } }, { reply: { status: 200, value: null } }]);
  const [tags] = await invoke("items_item_tags", { itemId: id });
  assert.deepEqual(tags.reply, { status: 200, value: ["from the page"] });
});

test("items_rename_tag of an unknown name is the store's refusal, announced to nobody", async () => {
  const seq = await invoke("items_rename_tag", { from: "nope", to: "x" });
  assert.deepEqual(seq, [{ reply: { status: 400, value: { status: 404, message: "Tag not found" } } }]);
});

test("items_get_filter_options lists the attached tag with its count", async () => {
  const [page] = await invoke("items_get_filter_options", { request: { dimension: "tags" } });
  assert.deepEqual(page.reply, {
    status: 200,
    value: {
      options: [{ id: "from the page", label: "from the page", count: 1, iconPng: null }],
      selected: [],
      nextCursor: null,
      totalOptions: 1,
    },
  });
});
