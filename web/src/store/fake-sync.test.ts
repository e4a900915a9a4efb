// The fake host's sync bookkeeping, through the desktop store adapter: the
// tests of the engine, sign-out, reset and sharing run over it, so it keeps
// the store's rules that they rely on.
import { describe, expect, test } from "vitest";
import { useFakeDesktop } from "../../tests/fake-host/unit";
import { createDesktopStore } from "./desktop";
import type { ItemsChange } from "./types";

const fake = useFakeDesktop();
const remoteRev = (ms: number) => `${String(ms).padStart(13, "0")}-000000-other-device`;

describe("fake host sync model", () => {
  test("the feed gives this device's changes in revision order, tombstones included, and pages with next", async () => {
    const { store, syncStore } = createDesktopStore();
    await store.createItem({ id: "c1", text: "one" } as never);
    await store.createItem({ id: "c2", text: "two" } as never);
    await store.updateItem({ itemId: "c1", text: "one again" });
    await store.deleteItems({ itemIds: ["c2"] });
    const all = await syncStore.changesSince(null, 10);
    expect(all.items.map((i) => [i.id, i.deletedAt === null ? "live" : "tombstone"])).toEqual([
      ["c1", "live"],
      ["c2", "tombstone"],
    ]);
    expect(all.items[0]!.text).toBe("one again");
    const first = await syncStore.changesSince(null, 1);
    expect(first.items.map((i) => i.id)).toEqual(["c1"]);
    expect(first.next).toBe(first.items[0]!.rev);
    const rest = await syncStore.changesSince(first.next, 10);
    expect(rest.items.map((i) => i.id)).toEqual(["c2"]);
    expect(await syncStore.changesSince(rest.next, 10)).toMatchObject({ items: [], collections: [] });
    await expect(syncStore.changesSince("not a rev", 10)).rejects.toThrow("Invalid rev");
  });

  test("a pulled snapshot applies when newer, keeps its revision out of the feed, and announces the change", async () => {
    const { store, syncStore, sync } = createDesktopStore();
    const changes: ItemsChange[] = [];
    sync.subscribe((c) => changes.push(c));
    const snapshot = { id: "r1", rev: remoteRev(2_000), deletedAt: null, text: "from afar", createdAt: 1_000, updatedAt: 2_000, tags: [], collectionId: "default" };
    await syncStore.applyRemote([snapshot]);
    await syncStore.applyRemote([{ ...snapshot, rev: remoteRev(1_000), text: "older" }]);
    expect((await store.getItem("r1")).text).toBe("from afar");
    expect((await syncStore.changesSince(null, 10)).items).toEqual([]);
    await syncStore.applyRemote([{ id: "r1", rev: remoteRev(3_000), deletedAt: 3_000 }]);
    await expect(store.getItem("r1")).rejects.toThrow("Copy not found");
    expect(JSON.parse((await syncStore.getSyncState("pendingAssetCleanup"))!)).toEqual(["r1"]);
    await Promise.resolve();
    expect(changes).toEqual([
      { kind: "upsert", itemIds: ["r1"] },
      { kind: "delete", itemIds: ["r1"] },
    ]);
  });

  test("rejected records belong to the bound account; a reset keeps them only when asked", async () => {
    const { syncStore } = createDesktopStore();
    await syncStore.setSyncState("boundUserId", "u1");
    const item = { id: "c1", rev: remoteRev(1), text: "x" };
    await syncStore.recordRejected([{ item, reason: "too_large", recordedAt: 5 }]);
    await expect(syncStore.recordRejected([{ item, reason: "stale_key", recordedAt: 5 }])).rejects.toThrow();
    expect(await syncStore.listRejected()).toEqual([{ userId: "u1", item, reason: "too_large", recordedAt: 5 }]);
    await syncStore.discardRejected(["c1"], "u2");
    expect(await syncStore.listRejected()).toHaveLength(1);
    await syncStore.resetAll({ preserveRecovery: true });
    expect(await syncStore.getSyncState("boundUserId")).toBeNull();
    expect(await syncStore.listRejected()).toHaveLength(1);
    await syncStore.resetAll({ preserveRecovery: false });
    expect(await syncStore.listRejected()).toEqual([]);
  });
});
