// Two accounts sharing a collection through the real fake service (started in
// process): each runs the whole stack (API client, key client, sealing remote,
// sync engine, sharing layer) over its own in-memory local history.
import { afterAll, expect, test } from "vitest";
import { useInProcessFakeService } from "../../tests/support/in-process-fake-service";
import { createApiClient } from "../api/client";
import { createClipboardAssets } from "../assets/clipboard-assets";
import type { LocalAssets } from "../assets/local";
import { createCipher, fromB64url } from "../crypto";
import { ItemStoreError } from "../desktop/errors";
import type { Collection, Item } from "../model";
import type { ChangesPage, CollectionSnapshot, CollectionStore, ItemSnapshot, RejectedEntry, RejectedSyncItem, SyncStateKey } from "../store";
import { createSyncEngine, type SyncEngine } from "../sync/engine";
import { createSyncAssets, type SyncAssets } from "../sync/sync-assets";
import { createUploadClient } from "../uploads/client";
import { createUploadPolicy } from "../uploads/policy";
import { createSharedCollections } from ".";

const fake = useInProcessFakeService();
const { control } = fake;

const { storageTransport } = fake;

const revText = (ms: number, counter: number, device: string) => `${String(ms).padStart(13, "0")}-${String(counter).padStart(6, "0")}-${device}`;
function parseRev(rev: string): [number, number, string] {
  const [ms, counter, ...device] = rev.split("-");
  return [Number(ms), Number(counter), device.join("-")];
}
function compareRev(a: string, b: string): number {
  const [x, y] = [parseRev(a), parseRev(b)];
  for (let i = 0; i < 3; i++) if (x[i]! !== y[i]!) return x[i]! < y[i]! ? -1 : 1;
  return 0;
}

/** One device's local history with the sync bookkeeping: own revisions, last writer wins. */
class SyncedLocal {
  items = new Map<string, ItemSnapshot>();
  collections = new Map<string, CollectionSnapshot>();
  state = new Map<SyncStateKey, string>();
  rejected: RejectedSyncItem[] = [];
  files = new Map<string, Blob>();
  private clock = { ms: 0, counter: 0 };

  constructor(
    readonly device: string,
    readonly email: string,
  ) {}

  private rev(): string {
    const now = Date.now();
    if (now > this.clock.ms) this.clock = { ms: now, counter: 0 };
    else this.clock.counter += 1;
    return revText(this.clock.ms, this.clock.counter, this.device);
  }
  private touch(item: ItemSnapshot) {
    item.rev = this.rev();
    item.updatedAt = Date.now();
  }
  private asItem(s: ItemSnapshot): Item {
    return { ...s, collectionId: s.collectionId === "default" ? null : s.collectionId } as unknown as Item;
  }
  live = () => [...this.items.values()].filter((i) => i.deletedAt === null);

  collectionStore: CollectionStore = {
    listCollections: async () =>
      [...this.collections.values()].filter((c) => c.deletedAt === null).map(({ rev: _r, deletedAt: _d, ...c }) => c as unknown as Collection),
    createCollection: async () => Promise.reject(new Error("not used")),
    renameCollection: async () => Promise.reject(new Error("not used")),
    updateCollection: async () => Promise.reject(new Error("not used")),
    deleteCollection: async () => Promise.reject(new Error("not used")),
    moveItems: async (request) => {
      const moved: { itemId: string; collectionId: string }[] = [];
      for (const id of request.itemIds ?? []) {
        const item = this.items.get(id);
        if (!item || item.collectionId === request.collectionId) continue;
        moved.push({ itemId: id, collectionId: item.collectionId as string });
        item.collectionId = request.collectionId;
        this.touch(item);
      }
      return { moved };
    },
  };

  store = {
    getItem: async (id: string) => {
      const item = this.items.get(id);
      if (!item || item.deletedAt !== null) throw new ItemStoreError("Copy not found", 404);
      return this.asItem(structuredClone(item));
    },
    getItemsPage: async () => ({ items: this.live().map((i) => this.asItem(i)), nextCursor: null }),
    createItem: async (fields: Record<string, unknown>) => {
      const now = Date.now();
      const item = {
        derivationKind: null,
        sourceItemId: null,
        contributorEmail: null,
        tags: [],
        ...fields,
        id: fields.id as string,
        rev: this.rev(),
        deletedAt: null,
        createdAt: now,
        updatedAt: now,
        collectionId: "default",
      } as ItemSnapshot;
      this.items.set(item.id, item);
      return this.asItem(item);
    },
    deleteItems: async (request: { itemIds?: string[] }) => {
      for (const id of request.itemIds ?? []) {
        const item = this.items.get(id)!;
        item.deletedAt = Date.now();
        this.touch(item);
      }
      return request.itemIds?.length ?? 0;
    },
  };

  tags = {
    attachTag: async (itemId: string, tag: string) => {
      const item = this.items.get(itemId)!;
      item.tags = [...(item.tags as string[]), tag];
      this.touch(item);
    },
  };

  syncStore = {
    changesSince: async (after: string | null | undefined, limit: number): Promise<ChangesPage> => {
      const own = (r: { rev: string }) => parseRev(r.rev)[2] === this.device && (!after || compareRev(r.rev, after) > 0);
      const records = [
        ...[...this.items.values()].filter(own).map((item) => ({ rev: item.rev, item })),
        ...[...this.collections.values()].filter(own).map((collection) => ({ rev: collection.rev, collection })),
      ]
        .sort((a, b) => compareRev(a.rev, b.rev))
        .slice(0, limit);
      return {
        items: records.flatMap((r) => ("item" in r ? [structuredClone(r.item)] : [])),
        collections: records.flatMap((r) => ("collection" in r ? [structuredClone(r.collection)] : [])),
        next: records.at(-1)?.rev ?? after ?? revText(this.clock.ms, this.clock.counter, this.device),
      };
    },
    applyRemote: async (items: ItemSnapshot[], collections: CollectionSnapshot[] = [], removed: string[] = []) => {
      for (const c of collections) {
        const have = this.collections.get(c.id);
        if (!have || compareRev(c.rev, have.rev) > 0) this.collections.set(c.id, { ...c, deletedAt: c.deletedAt ?? null });
      }
      for (const id of removed) this.collections.delete(id);
      for (const i of items) {
        const have = this.items.get(i.id);
        if (!have || compareRev(i.rev, have.rev) > 0) this.items.set(i.id, { ...i, deletedAt: i.deletedAt ?? null });
      }
    },
    getSyncState: async (key: SyncStateKey) => this.state.get(key) ?? null,
    setSyncState: async (key: SyncStateKey, value: string | null) => void (value === null ? this.state.delete(key) : this.state.set(key, value)),
    setAssetKeys: async (itemId: string, keys: Record<string, string>) => void (this.items.get(itemId)!.assetKeys = keys),
    recordRejected: async (entries: RejectedEntry[]) => {
      for (const e of entries) this.rejected.push({ userId: this.state.get("boundUserId")!, ...e });
    },
    listRejected: async () => [...this.rejected],
    discardRejected: async (ids: string[]) => void (this.rejected = this.rejected.filter((r) => !ids.includes(r.item.id))),
    resetAll: async () => undefined,
  };

  localAssets = {
    get: async (copyId: string, assetId: string) => this.files.get(`${copyId}/${assetId}`) ?? null,
  } as unknown as LocalAssets;
}

interface Device {
  userId: string;
  local: SyncedLocal;
  sync: SyncAssets;
  engine: SyncEngine;
  layer: CollectionStore;
}

const cipher = createCipher();
const engines: SyncEngine[] = [];
afterAll(async () => {
  for (const e of engines) await e.stopAndWait();
});

async function device(userId: string, deviceId: string): Promise<Device> {
  const email = `${userId}@example.test`;
  const account = await control<{ accountKey: string }>("POST", "accounts", { userId, email, token: `t-${userId}` });
  const api = createApiClient({ baseURL: fake.origin, getToken: () => `t-${userId}` });
  const local = new SyncedLocal(deviceId, email);
  const policy = createUploadPolicy({ buckets: "tandrill-test", region: "us-east-1", storageDomain: "storage.test" });
  const assets = createClipboardAssets({
    local: local.localAssets,
    canFetchRemote: () => true,
    uploads: createUploadClient({ api, transport: storageTransport, policy }).uploadItemAssets,
  });
  const sync = createSyncAssets({
    cipher,
    api,
    accountKeys: { load: async (u) => (u === userId ? fromB64url(account.accountKey) : null) },
    store: { getItem: async (id) => local.items.get(id) ?? null, setAssetKeys: local.syncStore.setAssetKeys },
    assets,
    warn: () => undefined,
  });
  const engine = createSyncEngine({
    store: local.syncStore,
    itemsSync: { subscribe: () => () => undefined },
    remote: sync.remoteFor(userId),
    userId,
    scheduler: {
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      now: () => Date.now(),
      random: () => 0.5,
    },
    signals: { onOnline: () => () => undefined },
    assets: {
      prepare: (items) => sync.prepare(items),
      preserveRejected: async () => ({}),
      discardRejected: async () => undefined,
      removeItems: async () => undefined,
    },
    logger: { warn: () => undefined },
  });
  engines.push(engine);
  await engine.start();
  const layer = createSharedCollections({
    local: local.collectionStore,
    store: local.store as never,
    tags: local.tags,
    syncStore: local.syncStore,
    api,
    tokens: { get: () => `t-${userId}` },
    keysFor: (u) => sync.keysFor(u),
    readAsset: (copyId, assetId) => local.localAssets.get(copyId, assetId),
    putAsset: async (copyId, assetId, blob) => void local.files.set(`${copyId}/${assetId}`, blob),
  });
  return { userId, local, sync, engine, layer };
}

async function syncOnce(d: Device) {
  await d.engine.syncNow();
  expect(d.engine.status).toMatchObject({ state: "idle", lastError: null });
}

const TEAM = "TeamNotesCollection01";
const PNG = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10, 9, 8, 7]);

test("a shared collection: the owner grants the key, the editor's copies land under the re-keyed version", async () => {
  const a = await device("user-a", "deviceAAAAAAAAAAAAAAA");
  const b = await device("user-b", "deviceBBBBBBBBBBBBBBB");
  await syncOnce(a);
  await syncOnce(b);

  await a.layer.createCollection({ id: TEAM, name: "Team notes", visibility: "shared", members: [{ email: "user-b@example.test", role: "editor" }] });
  // The engine does its key work before a push, so the owner's grant goes out with its next change.
  await a.local.store.createItem({ id: "agendaCopyOfUserA0001", source: "clipboard", text: "agenda", contentType: "text", subType: null });
  await a.local.collectionStore.moveItems({ collectionId: TEAM, itemIds: ["agendaCopyOfUserA0001"] });
  await syncOnce(a);
  const grants = (await control<{ route: string; body: { grants: { recipientUserId: string }[] } }[]>("GET", "log")).filter((r) => r.route === "keys/grants");
  expect(grants.flatMap((r) => r.body.grants.map((g) => g.recipientUserId))).toEqual(["user-b"]);

  await syncOnce(b);
  expect(await b.layer.listCollections()).toEqual([
    expect.objectContaining({ id: TEAM, name: "Team notes", visibility: "shared", role: "editor", ownerId: "user-a", canManage: false }),
  ]);

  await b.local.store.createItem({ id: "textCopyOfUserB000001", source: "clipboard", text: "meeting at noon", contentType: "text", subType: null, tags: [] });
  await b.local.store.createItem({ id: "imageCopyOfUserB00001", source: "clipboard", image: "asset:img1", contentType: "image", subType: null, tags: [] });
  b.local.files.set("imageCopyOfUserB00001/img1", new Blob([PNG]));
  await syncOnce(b);
  const { moved } = (await b.layer.moveItems({ collectionId: TEAM, itemIds: ["textCopyOfUserB000001", "imageCopyOfUserB00001"] })) as {
    moved: { itemId: string; copiedFromId?: string }[];
  };
  expect(moved.map((m) => m.copiedFromId)).toEqual(["textCopyOfUserB000001", "imageCopyOfUserB00001"]);
  const duplicates = moved.map((m) => m.itemId);

  await control("POST", "rekey-as", { collectionId: TEAM, byUserId: "user-a", forUserId: "user-b" });
  const before = (await control<unknown[]>("GET", "log")).length;
  await syncOnce(b);
  const pushes = (await control<{ route: string; body: { items: { id: string; keyVersion: number; collectionId: string }[] } }[]>("GET", "log"))
    .slice(before)
    .filter((r) => r.route === "sync/push");
  const versionsOf = (p: (typeof pushes)[number]) => p.body.items.filter((i) => duplicates.includes(i.id)).map((i) => i.keyVersion);
  expect(pushes.map(versionsOf)).toEqual([
    [1, 1],
    [2, 2],
  ]);
  expect(await b.local.syncStore.listRejected()).toEqual([]);
  expect(b.engine.status.state).toBe("idle");

  await syncOnce(a);
  const inTeam = a.local.live().filter((i) => i.collectionId === TEAM);
  expect(inTeam.map((i) => i.id).sort()).toEqual(["agendaCopyOfUserA0001", ...duplicates].sort());
  expect(inTeam.find((i) => i.id === duplicates[0])).toMatchObject({ text: "meeting at noon" });
  const image = await a.sync.fetchAssetBytes(duplicates[1]!, "img1");
  expect(new Uint8Array(await image.arrayBuffer())).toEqual(PNG);
});

test("the service refuses changes from a member who is not the owner, and unknown ids", async () => {
  const a = await device("user-a", "deviceAAAAAAAAAAAAAAA");
  await device("user-b", "deviceBBBBBBBBBBBBBBB");
  await a.layer.createCollection({ id: TEAM, name: "Team notes", visibility: "shared", members: [{ email: "user-b@example.test", role: "editor" }] });
  const asB = createApiClient({ baseURL: fake.origin, getToken: () => "t-user-b" });
  await expect(asB.patch(`collections/${TEAM}`, { json: { color: "red", sharingVersion: 1 } })).rejects.toMatchObject({ status: 403 });
  await expect(asB.delete(`collections/${TEAM}`, { searchParams: { sharing: "1" } })).rejects.toMatchObject({ status: 403 });
  await expect(asB.patch("collections/UnknownCollection0001", { json: { sharingVersion: 1 } })).rejects.toMatchObject({ status: 404 });
  const asA = createApiClient({ baseURL: fake.origin, getToken: () => "t-user-a" });
  const tomb = await asA.delete<Record<string, unknown>>(`collections/${TEAM}`, { searchParams: { sharing: "1" } });
  expect(tomb).toMatchObject({ id: TEAM, nameEnvelope: "", deletedAt: expect.any(Number), role: "owner", ownerId: "user-a" });
  expect(String(tomb.rev)).toMatch(/^\d{13}-\d{6}-[A-Za-z0-9_-]{21}$/);
});
