// The sync commands in the real program, driven from its page: a pulled page
// is announced before the command replies, the change feed holds only this
// device's copies, every sync command answers, and arguments with a repeated
// key are refused by the bridge before the store sees them.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";

import { invokeRecorded, newId, startRecordingItemChanges } from "./webdriver.mjs";

const program = process.env.TANDRILL_PROGRAM;
const dataDir = path.join(process.env.HOME, "sync-store-data");

let driver;
before(async () => {
  assert.ok(program, "TANDRILL_PROGRAM names the program");
  driver = await startRecordingItemChanges(program, dataDir);
});
after(async () => driver && (await driver.stop()));

const invoke = (cmd, args) => invokeRecorded(driver, cmd, args);

// Sends the argument text exactly as written, so it can repeat a key.
const invokeText = (cmd, body) =>
  driver.run(
    `const [cmd, body] = args;
     const r = await fetch("ipc://localhost/" + encodeURIComponent(cmd), {method: "POST", body,
       headers: {"Content-Type": "text/plain"}});
     return { status: r.status, value: JSON.parse(await r.text()) };`,
    cmd,
    body,
  );

const otherRev = (ms) => `${String(ms).padStart(13, "0")}-000000-devOTHERxxxxxxxxxxxxx`;
const pulledId = newId();
const localId = newId();
const snapshot = (id, rev, text) => ({ id, rev, source: "clipboard", text, contentType: "text", createdAt: 1, updatedAt: 2 });

test("items_sync_apply_remote announces the pulled copy before it replies", async () => {
  const seq = await invoke("items_sync_apply_remote", {
    snapshots: [snapshot(pulledId, otherRev(1000), "from another device")],
    collections: [],
    removedCollections: [],
  });
  assert.deepEqual(seq, [{ event: { kind: "upsert", itemIds: [pulledId] } }, { reply: { status: 200, value: null } }]);
  const [copy] = await invoke("items_get_item", { itemId: pulledId });
  assert.equal(copy.reply.status, 200, JSON.stringify(copy));
  assert.equal(copy.reply.value.text, "from another device");
});

test("items_sync_changes_since lists this device's copy and not the pulled one", async () => {
  const [made] = (await invoke("items_create", { item: { id: localId, source: "manual", text: "made here" } })).slice(-1);
  assert.equal(made.reply.status, 200, JSON.stringify(made));
  const [page] = await invoke("items_sync_changes_since", { limit: 10 });
  assert.equal(page.reply.status, 200, JSON.stringify(page));
  assert.deepEqual(
    page.reply.value.items.map((s) => s.id),
    [localId],
  );
  assert.equal(page.reply.value.items[0].text, "made here");
  assert.deepEqual(page.reply.value.collections, []);
  assert.equal(typeof page.reply.value.next, "string");
});

test("every sync command answers for itself", async () => {
  const calls = [
    ["items_sync_set_state", { key: "boundUserId", value: "user-1" }, { status: 200, value: null }],
    ["items_sync_get_state", { key: "boundUserId" }, { status: 200, value: "user-1" }],
    ["items_sync_get_state", { key: "PullCursor" }, { status: 400, value: { status: 400, message: "Unknown sync state key PullCursor" } }],
    ["items_sync_changes_since", { limit: 0 }, { status: 400, value: { status: 400, message: "Invalid limit" } }],
    [
      "items_sync_record_rejected",
      { entries: [{ item: snapshot(localId, otherRev(5), "refused"), reason: "forbidden", recordedAt: 7 }] },
      { status: 200, value: null },
    ],
    ["items_sync_set_asset_keys", { itemId: localId, keys: { b: "2", a: "1" } }, { status: 200, value: null }],
    ["items_sync_discard_rejected", { itemIds: [localId], expectedUserId: "someone-else" },
      { status: 400, value: { status: 409, message: "Recovery account changed before discard" } }],
  ];
  for (const [cmd, args, expected] of calls) {
    const seq = await invoke(cmd, args);
    assert.deepEqual(seq, [{ reply: expected }], cmd);
  }
  const [listed] = await invoke("items_sync_list_rejected", {});
  assert.equal(listed.reply.status, 200, JSON.stringify(listed));
  assert.equal(listed.reply.value.length, 1);
  assert.equal(listed.reply.value[0].userId, "user-1");
  assert.equal(listed.reply.value[0].item.text, "refused");
  assert.equal(listed.reply.value[0].authorizedItem, null);

  const [page] = await invoke("items_sync_changes_since", { limit: 10 });
  // Setting keys is no change for the feed; the copy still carries them.
  assert.equal(page.reply.value.items.length, 1);
  assert.deepEqual(page.reply.value.items[0].assetKeys, { a: "1", b: "2" });

  const reset = await invoke("items_sync_reset_all", { preserveRecovery: true });
  assert.deepEqual(reset, [{ event: { kind: "reset" } }, { reply: { status: 200, value: null } }]);
  const [gone] = await invoke("items_get_item", { itemId: localId });
  assert.notEqual(gone.reply.status, 200);
  const [state] = await invoke("items_sync_get_state", { key: "boundUserId" });
  assert.deepEqual(state.reply, { status: 200, value: null });
});

test("a key given twice is refused by the bridge and nothing is stored", async () => {
  assert.deepEqual(await invoke("items_sync_set_state", { key: "boundUserId", value: "user-2" }), [
    { reply: { status: 200, value: null } },
  ]);
  const item = JSON.stringify(snapshot(localId, otherRev(5), "twice"));
  const rows = [
    ["items_sync_record_rejected", `{"entries":[{"item":${item},"reason":"invalid","reason":"forbidden","recordedAt":1}]}`],
    ["items_sync_set_asset_keys", `{"itemId":"${pulledId}","keys":{"a":"1","a":"2"}}`],
    [
      "items_sync_apply_remote",
      `{"snapshots":[{"id":"${localId}","rev":"${otherRev(9)}","source":"clipboard","text":"a","text":"b","createdAt":1,"updatedAt":1}],"collections":[],"removedCollections":[]}`,
    ],
  ];
  for (const [cmd, body] of rows) {
    const r = await invokeText(cmd, body);
    assert.notEqual(r.status, 200, cmd);
    assert.equal(typeof r.value, "string", cmd);
    assert.ok(r.value.startsWith(`invalid JSON arguments for command \`${cmd}\`: `), r.value);
  }
  const [listed] = await invoke("items_sync_list_rejected", {});
  assert.deepEqual(listed.reply, { status: 200, value: [] });
  const [copy] = await invoke("items_get_item", { itemId: localId });
  assert.notEqual(copy.reply.status, 200);
  const [page] = await invoke("items_sync_changes_since", { limit: 10 });
  assert.deepEqual(page.reply.value.items, []);
});
