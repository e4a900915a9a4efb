import { describe, expect, it } from "vitest";
import { useFakeDesktop } from "../../tests/fake-host/unit";
import { ItemStoreError } from "../desktop/errors";
import { createDesktopStore } from "./desktop";
import type { DesktopStore } from "./types";

const fake = useFakeDesktop();
const flush = () => new Promise((r) => setTimeout(r, 0));

type Case = [string, (s: DesktopStore) => Promise<unknown>, string, Record<string, unknown>, unknown, unknown];

const snapshot = { id: "i".repeat(21), rev: "0000000000001-000000-" + "d".repeat(21) };

describe("createDesktopStore sends each operation as one item command", () => {
  it.each<Case>([
    ["arrivals.mark", (s) => s.store.arrivals.mark(), "items_arrival_mark", {}, 7, 7],
    [
      "arrivals.countHidden",
      (s) => s.store.arrivals.countHidden({ filter: { tags: ["a"] }, since: 7 }),
      "items_count_hidden_arrivals",
      { filter: { tags: ["a"] }, since: 7 },
      2,
      2,
    ],
    [
      "getItemsPage",
      (s) => s.store.getItemsPage({ page: 2 }, { search: "x" }),
      "items_get_page",
      { request: { page: 2 }, filter: { search: "x" } },
      { items: [], nextCursor: null, totalCount: 0, pagesCount: 0 },
      { items: [], nextCursor: null, totalCount: 0, pagesCount: 0 },
    ],
    ["getItemsTotal gives an object", (s) => s.store.getItemsTotal({}), "items_get_total", { filter: {} }, 12, { totalCount: 12 }],
    ["getEarliestCreatedAt", (s) => s.store.getEarliestCreatedAt(), "items_get_earliest", {}, null, null],
    [
      "getFilterOptions sends collection ids",
      (s) => s.store.getFilterOptions({ dimension: "tags", collection: { id: "work", name: "Work" } }),
      "items_get_filter_options",
      { request: { dimension: "tags", collection: "work" } },
      { options: [], selected: [], nextCursor: null, totalOptions: 0 },
      { options: [], selected: [], nextCursor: null, totalOptions: 0 },
    ],
    [
      "getFilterOptions sends a collection list as ids",
      (s) => s.store.getFilterOptions({ dimension: "types", collections: [{ id: "a" }, "default"], selected: ["text"] }),
      "items_get_filter_options",
      { request: { dimension: "types", collections: ["a", "default"], selected: ["text"] } },
      null,
      null,
    ],
    ["getItem", (s) => s.store.getItem("x"), "items_get_item", { itemId: "x" }, { id: "x" }, { id: "x" }],
    [
      "createItem",
      (s) => s.store.createItem({ id: "x", source: "clipboard", text: "t", contentType: null, subType: null }),
      "items_create",
      { item: { id: "x", source: "clipboard", text: "t", contentType: null, subType: null } },
      { id: "x" },
      { id: "x" },
    ],
    ["updateItem", (s) => s.store.updateItem({ itemId: "x", text: "t" }), "items_update", { itemId: "x", text: "t" }, null, undefined],
    ["patchItem without an expected text", (s) => s.store.patchItem("x", "t"), "items_patch", { itemId: "x", text: "t" }, { id: "x" }, { id: "x" }],
    [
      "patchItem with an empty expected text",
      (s) => s.store.patchItem("x", "t", { expectedText: "" }),
      "items_patch",
      { itemId: "x", text: "t", expectedText: "" },
      { id: "x" },
      { id: "x" },
    ],
    ["deleteItems", (s) => s.store.deleteItems({ itemIds: ["a"] }), "items_delete", { request: { itemIds: ["a"] } }, 1, 1],
    ["listCollections", (s) => s.store.collections.listCollections(), "items_list_collections", {}, [], []],
    [
      "createCollection normalises members",
      (s) =>
        s.store.collections.createCollection({
          id: "c",
          name: "Team",
          ownerEmail: "Me@x.io",
          members: [{ email: " Bo@X.io ", role: "editor" }],
        }),
      "items_create_collection",
      { request: { id: "c", name: "Team", ownerEmail: "Me@x.io", members: [{ email: "bo@x.io", role: "editor" }] } },
      { id: "c" },
      { id: "c" },
    ],
    [
      "createCollection without members",
      (s) => s.store.collections.createCollection({ id: "c", name: "Solo" }),
      "items_create_collection",
      { request: { id: "c", name: "Solo" } },
      { id: "c" },
      { id: "c" },
    ],
    ["renameCollection", (s) => s.store.collections.renameCollection("c", "New"), "items_rename_collection", { id: "c", name: "New" }, { id: "c" }, { id: "c" }],
    [
      "updateCollection normalises members",
      (s) => s.store.collections.updateCollection("c", { members: [{ email: "A@B.io", role: "viewer" }] }),
      "items_update_collection",
      { id: "c", settings: { members: [{ email: "a@b.io", role: "viewer" }] } },
      { id: "c" },
      { id: "c" },
    ],
    ["deleteCollection", (s) => s.store.collections.deleteCollection("c"), "items_delete_collection", { id: "c" }, null, undefined],
    [
      "moveItems",
      (s) => s.store.collections.moveItems({ collectionId: "c", itemIds: ["a"] }),
      "items_move_items",
      { request: { collectionId: "c", itemIds: ["a"] } },
      { moved: [] },
      { moved: [] },
    ],
    ["createTag", (s) => s.tags.createTag("t"), "items_create_tag", { tagName: "t" }, null, undefined],
    ["listTags", (s) => s.tags.listTags(), "items_list_tags", {}, ["a"], ["a"]],
    ["attachTag", (s) => s.tags.attachTag("x", "t"), "items_attach_tag", { itemId: "x", tagName: "t" }, null, undefined],
    ["detachTag", (s) => s.tags.detachTag("x", "t"), "items_detach_tag", { itemId: "x", tagName: "t" }, null, undefined],
    ["renameTag", (s) => s.tags.renameTag("a", "b"), "items_rename_tag", { from: "a", to: "b" }, null, undefined],
    ["deleteTag", (s) => s.tags.deleteTag("t"), "items_delete_tag", { tagName: "t" }, null, undefined],
    ["itemTags", (s) => s.tags.itemTags("x"), "items_item_tags", { itemId: "x" }, ["t"], ["t"]],
    [
      "changesSince without a revision",
      (s) => s.syncStore.changesSince(undefined, 50),
      "items_sync_changes_since",
      { after: null, limit: 50 },
      { items: [], collections: [], next: "r" },
      { items: [], collections: [], next: "r" },
    ],
    [
      "applyRemote sends absent lists as []",
      (s) => s.syncStore.applyRemote([snapshot]),
      "items_sync_apply_remote",
      { snapshots: [snapshot], collections: [], removedCollections: [] },
      null,
      undefined,
    ],
    ["getSyncState", (s) => s.syncStore.getSyncState("pullCursor"), "items_sync_get_state", { key: "pullCursor" }, "c1", "c1"],
    ["setSyncState to none", (s) => s.syncStore.setSyncState("boundUserId", null), "items_sync_set_state", { key: "boundUserId", value: null }, null, undefined],
    ["setAssetKeys", (s) => s.syncStore.setAssetKeys("x", { a: "k" }), "items_sync_set_asset_keys", { itemId: "x", keys: { a: "k" } }, null, undefined],
    [
      "recordRejected",
      (s) => s.syncStore.recordRejected([{ item: snapshot, reason: "forbidden", recordedAt: 5 }]),
      "items_sync_record_rejected",
      { entries: [{ item: snapshot, reason: "forbidden", recordedAt: 5 }] },
      null,
      undefined,
    ],
    ["listRejected", (s) => s.syncStore.listRejected(), "items_sync_list_rejected", {}, [], []],
    [
      "discardRejected sends an absent user as null",
      (s) => s.syncStore.discardRejected(["x"]),
      "items_sync_discard_rejected",
      { itemIds: ["x"], expectedUserId: null },
      null,
      undefined,
    ],
    ["resetAll keeps recovery by default", (s) => s.syncStore.resetAll(), "items_sync_reset_all", { preserveRecovery: true }, null, undefined],
    [
      "resetAll without recovery",
      (s) => s.syncStore.resetAll({ preserveRecovery: false }),
      "items_sync_reset_all",
      { preserveRecovery: false },
      null,
      undefined,
    ],
  ])("%s", async (_name, run, cmd, args, reply, result) => {
    fake.current.script(cmd, { value: reply });
    await expect(run(createDesktopStore())).resolves.toEqual(result);
    expect(fake.current.calls).toEqual([{ cmd, args }]);
  });

  it("accepts an abort signal and still sends the command", async () => {
    fake.current.script("items_get_item", { value: { id: "x" } });
    const signal = AbortSignal.abort();
    await expect(createDesktopStore().store.getItem("x", signal)).resolves.toEqual({ id: "x" });
    expect(fake.current.callsOf("items_get_item")).toHaveLength(1);
  });

  it.each([
    ["create", (s: DesktopStore) => s.store.collections.createCollection({ id: "c", ownerEmail: "me@x.io", members: [{ email: "ME@x.io", role: "editor" }] })],
    ["update", (s: DesktopStore) => s.store.collections.updateCollection("c", { members: [{ email: "a@x.io", role: "owner" as "editor" }] })],
    ["update, a repeat by case", (s: DesktopStore) => s.store.collections.updateCollection("c", { members: [{ email: "a@x.io", role: "viewer" }, { email: "A@x.io", role: "editor" }] })],
  ])("refuses members that fail the rule (%s) and sends nothing", async (_name, run) => {
    const error = await run(createDesktopStore()).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ItemStoreError);
    expect(error).toMatchObject({ status: 400, code: "invalid", message: "Invalid collection members" });
    expect(fake.current.calls).toEqual([]);
  });

  it("maps native rejections to store errors", async () => {
    fake.current.script("items_create", { error: { kind: "items", status: 413, message: "Text exceeds the UTF-8 byte limit" } });
    fake.current.script("items_list_tags", { error: { kind: "items", status: null, message: "storage error: disk I/O error" } });
    const s = createDesktopStore();
    const tooLarge = await s.store.createItem({ id: "x", source: "clipboard", text: "t", contentType: null, subType: null }).catch((e: unknown) => e);
    expect(tooLarge).toBeInstanceOf(ItemStoreError);
    expect(tooLarge).toMatchObject({ status: 413, code: "too_large" });
    const plain = await s.tags.listTags().catch((e: unknown) => e);
    expect(plain).not.toBeInstanceOf(ItemStoreError);
    expect((plain as Error).message).toBe("storage error: disk I/O error");
  });
});

describe("the change feed", () => {
  it("delivers accepted changes and turns the rest into resets", async () => {
    const seen: unknown[] = [];
    const stop = createDesktopStore().sync.subscribe((c) => seen.push(c));
    await flush();
    await fake.current.emit("items_changed", { kind: "upsert", itemIds: ["a"] });
    await fake.current.emit("items_changed", { kind: "delete", itemIds: [] });
    expect(seen).toEqual([{ kind: "upsert", itemIds: ["a"] }, { kind: "reset" }]);
    stop();
    await flush();
    expect(fake.current.listenerCount("items_changed")).toBe(0);
  });

  it("can be closed before the listen has resolved", async () => {
    const stop = createDesktopStore().sync.subscribe(() => undefined);
    stop();
    await flush();
    await flush();
    expect(fake.current.listenerCount("items_changed")).toBe(0);
  });
});
