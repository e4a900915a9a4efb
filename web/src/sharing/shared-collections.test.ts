// The shared collections layer against the real fake service (started in
// process on a free port), each account over its own in-memory local store.
import { describe, expect, test } from "vitest";
import { useInProcessFakeService } from "../../tests/support/in-process-fake-service";
import { HttpRequestError, createApiClient, type ApiClient } from "../api/client";
import { createCipher, fromB64url } from "../crypto";
import { ItemStoreError } from "../desktop/errors";
import { createKeyClient, type KeyClient } from "../keys/key-client";
import type { Collection, CollectionSettings, CreateCollectionRequest, Item, ItemsFilter } from "../model";
import type { CollectionSnapshot, CollectionStore, ItemSnapshot, SyncStateKey } from "../store";
import {
  CANNOT_MOVE,
  EDITOR_ONLY,
  FILES_MISSING,
  INVALID_COLLECTION_RESPONSE,
  NOT_AVAILABLE,
  NO_CONNECTION,
  createSharedCollections,
  type SharedMoveResult,
} from ".";

const fake = useInProcessFakeService();
const { control } = fake;
type Logged = { method: string; route: string; url: string; headers: Record<string, string>; body: Record<string, unknown> };
const collectionRequests = async () => (await control<Logged[]>("GET", "log")).filter((r) => r.route.startsWith("collections"));
const cipher = createCipher();

/** One local history: collections, copies, tags, assets and sync state in memory. */
class MemoryLocal {
  collections: Collection[] = [];
  items: Item[] = [];
  state = new Map<SyncStateKey, string>();
  assets = new Map<string, Blob>();
  attribution = false;
  /** When set, applied collections are dropped, as a store that refused them quietly would. */
  dropApplied = false;

  constructor(readonly owner: { userId: string; email: string }) {}

  snapshot() {
    return JSON.stringify({ c: this.collections, i: this.items, s: [...this.state] });
  }

  private inCollection = (item: Item, id: string) => ((item.collectionId as string | null | undefined) || "default") === id;

  collectionStore: CollectionStore = {
    listCollections: async () => this.collections.map((c) => ({ ...c })),
    createCollection: async (request: CreateCollectionRequest) => {
      const created: Collection = {
        name: "",
        ...request,
        role: "owner",
        visibility: request.visibility ?? "private",
        ownerId: this.state.get("boundUserId") ?? null,
        ownerEmail: this.owner.email,
        members: request.members ?? [],
      };
      this.collections.push(created);
      return { ...created };
    },
    renameCollection: async (id: string, name: string) => {
      const c = this.collections.find((x) => x.id === id)!;
      c.name = name;
      return { ...c };
    },
    updateCollection: async (id: string, settings: CollectionSettings) => {
      const c = this.collections.find((x) => x.id === id)!;
      Object.assign(c, settings);
      return { ...c };
    },
    deleteCollection: async (id: string) => {
      this.collections = this.collections.filter((c) => c.id !== id);
    },
    moveItems: async (request) => {
      const moved: { itemId: string; collectionId: string }[] = [];
      for (const id of request.itemIds ?? []) {
        const item = this.items.find((i) => i.id === id);
        if (!item) continue;
        const from = (item.collectionId as string | null | undefined) || "default";
        if (from === request.collectionId) continue;
        item.collectionId = request.collectionId === "default" ? null : request.collectionId;
        moved.push({ itemId: id, collectionId: from });
      }
      return { moved };
    },
  };

  private matches(item: Item, filter: ItemsFilter) {
    if (filter.search && !(item.text ?? "").includes(filter.search)) return false;
    if (filter.collection && !this.inCollection(item, filter.collection.id)) return false;
    return true;
  }

  store = {
    getItem: async (id: string) => {
      const item = this.items.find((i) => i.id === id);
      if (!item) throw new ItemStoreError("Copy not found", 404);
      return structuredClone(item);
    },
    getItemsPage: async (request: { cursor?: string }, filter: ItemsFilter) => {
      const all = this.items.filter((i) => this.matches(i, filter));
      const start = Number(request.cursor ?? 0);
      const items = all.slice(start, start + 2);
      return { items, nextCursor: start + 2 < all.length ? String(start + 2) : null };
    },
    createItem: async (item: Record<string, unknown>) => {
      const source = item.itemSource as { basis?: string } | undefined;
      if (source?.basis === "observed" && !this.attribution) throw new ItemStoreError("Invalid item source", 400);
      const stored = { ...item, collectionId: null, tags: [], createdAt: new Date().toISOString() } as unknown as Item;
      this.items.unshift(stored);
      return structuredClone(stored);
    },
    deleteItems: async (request: { itemIds?: string[] }) => {
      const gone = new Set(request.itemIds ?? []);
      this.items = this.items.filter((i) => !gone.has(i.id));
      return gone.size;
    },
  };

  tags = {
    attachTag: async (itemId: string, tag: string) => {
      const item = this.items.find((i) => i.id === itemId)!;
      item.tags = [...((item.tags as string[]) ?? []), tag];
    },
  };

  syncStore = {
    getSyncState: async (key: SyncStateKey) => this.state.get(key) ?? null,
    applyRemote: async (_items: ItemSnapshot[], collections: CollectionSnapshot[] = []) => {
      if (this.dropApplied) return;
      for (const snap of collections) {
        const { rev: _rev, deletedAt, ...fields } = snap;
        this.collections = this.collections.filter((c) => c.id !== snap.id);
        if (deletedAt === null || deletedAt === undefined) this.collections.push(fields as unknown as Collection);
      }
    },
  };
}

interface Stack {
  local: MemoryLocal;
  layer: CollectionStore;
  api: ApiClient;
  keys: () => Promise<KeyClient>;
  userId: string;
  email: string;
}

async function stack(userId: string, options: { token?: boolean; bound?: boolean; keys?: boolean } = {}): Promise<Stack> {
  const email = `${userId}@example.test`;
  const account = await control<{ accountKey: string }>("POST", "accounts", { userId, email, token: `t-${userId}` });
  const local = new MemoryLocal({ userId, email });
  if (options.bound !== false) local.state.set("boundUserId", userId);
  const api = createApiClient({ baseURL: fake.origin, getToken: () => `t-${userId}` });
  let client: Promise<KeyClient> | null = null;
  const keys = () => (client ??= createKeyClient({ cipher, api, userId, accountKey: fromB64url(account.accountKey) }));
  const layer = createSharedCollections({
    local: local.collectionStore,
    store: local.store as never,
    tags: local.tags,
    syncStore: local.syncStore,
    api,
    tokens: { get: () => (options.token === false ? null : `t-${userId}`) },
    keysFor: async (id) => {
      if (options.keys === false || id !== userId) throw new Error("No account key is stored");
      return keys();
    },
    readAsset: async (copyId, assetId) => local.assets.get(`${copyId}/${assetId}`) ?? null,
    putAsset: async (copyId, assetId, blob) => void local.assets.set(`${copyId}/${assetId}`, blob),
  });
  return { local, layer, api, keys, userId, email };
}

const ID = "TeamNotesCollection01";

describe("collection operations", () => {
  test("renaming a private collection never calls the service", async () => {
    const a = await stack("user-a");
    await a.layer.createCollection({ id: ID, name: "Notes" });
    const renamed = await a.layer.renameCollection(ID, "Renamed");
    expect(renamed.name).toBe("Renamed");
    expect(await collectionRequests()).toEqual([]);
  });

  test("a shared create posts only sealed fields and answers the collection as listed", async () => {
    const a = await stack("user-a");
    const created = await a.layer.createCollection({
      id: ID,
      name: "Team notes",
      ownerEmail: a.email,
      color: "green",
      visibility: "shared",
      members: [],
    });
    const [post] = await collectionRequests();
    expect(post!.method).toBe("POST");
    expect(post!.route).toBe("collections");
    expect(post!.headers["x-tandrill-sharing"]).toBe("1");
    expect(post!.body).not.toHaveProperty("name");
    expect(post!.body).not.toHaveProperty("ownerEmail");
    expect(post!.body).not.toHaveProperty("enterpriseGrant");
    expect(post!.body).toMatchObject({ id: ID, keyVersion: 1, sharingVersion: 1, visibility: "shared", color: "green" });
    expect(typeof post!.body.nameEnvelope).toBe("string");
    expect(typeof post!.body.ownerGrant).toBe("string");
    expect(JSON.stringify(post!.body)).not.toContain("Team notes");
    const listed = (await a.layer.listCollections()).find((c) => c.id === ID);
    expect(created).toEqual(listed);
    expect(created).toMatchObject({ name: "Team notes", role: "owner", canManage: true, visibility: "shared", ownerId: "user-a", ownerEmail: a.email });
  });

  test("with an enterprise key in the bundle the create carries an enterprise grant that opens", async () => {
    const a = await stack("user-a");
    await control("POST", "enterprise-key", { enterpriseId: "ent-1", userId: "user-a", recipients: ["user-a"], version: 1 });
    await (await a.keys()).maintain();
    await a.layer.createCollection({ id: ID, name: "Team notes", visibility: "shared" });
    const [post] = await collectionRequests();
    expect(post!.body.enterpriseGrant).toEqual({ enterpriseKeyVersion: 1, wrapped: expect.any(String) });

    // The fake refuses grants that do not open with their keys.
    const bad = { ...post!.body, id: "OtherCollection000001", enterpriseGrant: { enterpriseKeyVersion: 1, wrapped: post!.body.ownerGrant } };
    await expect(a.api.post("collections", { json: bad })).rejects.toMatchObject({ status: 400 });
    await expect(a.api.post("collections", { json: { ...post!.body, id: "OtherCollection000002" } })).rejects.toMatchObject({ status: 400 });
  });

  test("sharing a private collection the service never saw: 404 on the PATCH, then a POST with the current name", async () => {
    const a = await stack("user-a");
    await a.layer.createCollection({ id: ID, name: "Notes", color: "amber", icon: "star" });
    await control("POST", "accounts", { userId: "user-b", email: "user-b@example.test" });
    const shared = await a.layer.updateCollection(ID, { visibility: "shared", members: [{ email: "user-b@example.test", role: "editor" }] });
    const [patch, post] = await collectionRequests();
    expect(patch).toMatchObject({ method: "PATCH", route: `collections/${ID}` });
    expect(post!.method).toBe("POST");
    expect(post!.body).toMatchObject({
      id: ID,
      color: "amber",
      icon: "star",
      visibility: "shared",
      members: [{ email: "user-b@example.test", role: "editor" }],
      sharingVersion: 1,
      keyVersion: 1,
    });
    expect(shared).toMatchObject({ name: "Notes", visibility: "shared", members: [{ email: "user-b@example.test", role: "editor" }] });
    // The member's grant is owed by the owner.
    const bundle = await a.api.get<{ pendingGrants: { recipientUserId: string }[] }>("keys");
    expect(bundle.pendingGrants.map((g) => g.recipientUserId)).toEqual(["user-b"]);
  });

  test("renaming and deleting a shared collection go to the service; the tombstone is applied", async () => {
    const a = await stack("user-a");
    await a.layer.createCollection({ id: ID, name: "Team notes", visibility: "shared" });
    expect((await a.layer.renameCollection(ID, "Team log")).name).toBe("Team log");
    await a.layer.deleteCollection(ID);
    const requests = await collectionRequests();
    expect(requests.map((r) => `${r.method} ${r.url}`)).toEqual([
      "POST /api/collections",
      `PATCH /api/collections/${ID}`,
      `DELETE /api/collections/${ID}?sharing=1`,
    ]);
    expect(requests[1]!.body).toEqual({ nameEnvelope: expect.any(String), keyVersion: 1, sharingVersion: 1 });
    expect(await a.layer.listCollections()).toEqual([]);
  });

  test("a PATCH failure other than a first sharing's 404 passes on as the service's error", async () => {
    const a = await stack("user-a");
    await a.layer.createCollection({ id: ID, name: "Team notes", visibility: "shared" });
    await control("POST", "collections-reply", { status: 403, body: { error: "Not allowed" } });
    const before = a.local.snapshot();
    const error = await a.layer.updateCollection(ID, { color: "red" }).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(HttpRequestError);
    expect(error).toMatchObject({ status: 403, message: "Not allowed" });
    // A 404 on a collection that stays private-to-shared only when sharing is asked for.
    await control("POST", "collections-reply", { status: 404, body: { error: "Collection not found" } });
    await expect(a.layer.updateCollection(ID, { color: "red" })).rejects.toMatchObject({ status: 404 });
    expect(a.local.snapshot()).toBe(before);
  });

  test.each([
    ["no stored token", { token: false }],
    ["no bound account", { bound: false }],
    ["no key client for the bound account", { keys: false }],
  ])("%s: sharing fails with the active-connection message and changes nothing", async (_name, options) => {
    const a = await stack("user-a", options);
    await a.layer.createCollection({ id: ID, name: "Notes" });
    const before = a.local.snapshot();
    await expect(a.layer.createCollection({ id: "SecondCollection00001", name: "X", visibility: "shared" })).rejects.toThrow(NO_CONNECTION);
    await expect(a.layer.updateCollection(ID, { visibility: "shared" })).rejects.toThrow(NO_CONNECTION);
    expect(a.local.snapshot()).toBe(before);
    expect(await collectionRequests()).toEqual([]);
  });
});

describe("service replies", () => {
  /** A reply of the fake for a real create, bent by `change`. */
  async function bentReply(change: (record: Record<string, unknown>) => void) {
    const a = await stack("user-a");
    const keys = await a.keys();
    const sealed = await keys.sealCollectionName(ID, "Team notes");
    const now = Date.now();
    const record: Record<string, unknown> = {
      id: ID,
      rev: `${now}-000000-fakeServiceDevice0001`,
      deletedAt: null,
      keyVersion: 1,
      nameEnvelope: sealed.nameEnvelope,
      createdAt: now,
      updatedAt: now,
      ownerId: "user-a",
      ownerEmail: a.email,
      visibility: "shared",
      role: "owner",
      members: [],
    };
    change(record);
    await control("POST", "collections-reply", { status: 200, body: record });
    return a;
  }

  test.each<[string, (r: Record<string, unknown>) => void]>([
    ["keyVersion 1.5", (r) => (r.keyVersion = 1.5)],
    ["a member with role owner", (r) => (r.members = [{ email: "b@example.test", role: "owner" }])],
    ['deletedAt "x"', (r) => (r.deletedAt = "x")],
    ["a group audience without group ids", (r) => (r.audience = { kind: "group", role: "editor", enterpriseId: "e", groupIds: [], groupNames: [] })],
    ["an enterprise audience with group ids", (r) => (r.audience = { kind: "enterprise", role: "editor", enterpriseId: "e", groupIds: ["g"], groupNames: ["G"] })],
    ["group lists of unequal length", (r) => (r.audience = { kind: "group", role: "viewer", enterpriseId: "e", groupIds: ["g1", "g2"], groupNames: ["G1"] })],
    ["a visibility outside its words", (r) => (r.visibility = "public")],
    ["a missing revision", (r) => delete r.rev],
    ["a creation time that is not a number", (r) => (r.createdAt = "1")],
  ])("%s: an invalid response, nothing applied", async (_name, change) => {
    const a = await bentReply(change);
    const before = a.local.snapshot();
    await expect(a.layer.createCollection({ id: ID, name: "Team notes", visibility: "shared" })).rejects.toThrow(INVALID_COLLECTION_RESPONSE);
    expect(a.local.snapshot()).toBe(before);
  });

  test("a colour or icon outside its words is dropped, a valid audience kept", async () => {
    const audience = { kind: "group", role: "viewer", enterpriseId: "e", groupIds: ["g1"], groupNames: ["Design"] };
    const a = await bentReply((r) => Object.assign(r, { color: "neon", icon: "rocket", canManage: "yes", audience }));
    const created = await a.layer.createCollection({ id: ID, name: "Team notes", visibility: "shared" });
    expect(created).not.toHaveProperty("color");
    expect(created).not.toHaveProperty("icon");
    expect(created).not.toHaveProperty("canManage");
    expect(created).toMatchObject({ name: "Team notes", audience });
  });

  test("a name that does not open gives an envelope error and applies nothing", async () => {
    const a = await bentReply((r) => (r.nameEnvelope = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
    await expect(a.layer.createCollection({ id: ID, name: "Team notes", visibility: "shared" })).rejects.toThrow("invalid collection envelope");
    expect(a.local.collections).toEqual([]);
  });

  test("a live collection missing after the apply fails", async () => {
    const a = await stack("user-a");
    a.local.dropApplied = true;
    await expect(a.layer.createCollection({ id: ID, name: "Team notes", visibility: "shared" })).rejects.toThrow(NOT_AVAILABLE);
  });
});

describe("moving copies", () => {
  const FOREIGN = "ForeignCollection0001";
  const FOREIGN_2 = "ForeignCollection0002";
  const VIEWER = "ViewerCollection00001";
  const OWN_SHARED = "OwnSharedCollection01";
  const PRIVATE = "PrivateCollection0001";

  async function moveStack(bound = true) {
    const a = await stack("user-a", { bound });
    const foreign = (id: string, role: string): Collection => ({ id, name: id, visibility: "shared", ownerId: "user-z", role, members: [] });
    a.local.collections = [
      foreign(FOREIGN, "editor"),
      foreign(FOREIGN_2, "editor"),
      foreign(VIEWER, "viewer"),
      { id: OWN_SHARED, name: "Own", visibility: "shared", ownerId: "user-a", role: "owner", members: [] },
      { id: PRIVATE, name: "Private", visibility: "private", ownerId: "user-a", role: "owner", members: [] },
    ];
    const png = new Blob([new Uint8Array([137, 80, 78, 71])], { type: "image/png" });
    const copy = (id: string, collectionId: string | null, extra: Record<string, unknown> = {}): Item => ({
      id,
      source: "clipboard",
      text: `text of ${id}`,
      contentType: "text",
      subType: null,
      collectionId,
      tags: ["work"],
      createdAt: "2026-01-01T00:00:00.000Z",
      ...extra,
    });
    a.local.items = [
      copy("inForeign", FOREIGN, { image: "asset:img1", contentType: "image" }),
      copy("inForeign2", FOREIGN_2),
      copy("inDefault", null),
      copy("inOwnShared", OWN_SHARED),
      copy("inPrivate", PRIVATE),
      copy("observed", null, { itemSource: { version: 1, basis: "observed", path: [{ kind: "app", id: "x" }] } }),
      copy("noFiles", FOREIGN, { files: [{ name: "a.txt", assetId: "gone1", byteLength: 3 }], contentType: "files" }),
    ];
    a.local.assets.set("inForeign/img1", png);
    return a;
  }

  const ids = (a: Stack) => a.local.items.map((i) => i.id);
  const move = (a: Stack, collectionId: string, itemIds: string[]) => a.layer.moveItems({ collectionId, itemIds }) as Promise<SharedMoveResult>;

  test.each([
    ["no bound account", false, FOREIGN],
    ["no foreign collection", true, null],
  ])("%s: the local move", async (_name, bound, target) => {
    const a = await moveStack(bound);
    if (target === null) a.local.collections = a.local.collections.filter((c) => c.ownerId === "user-a");
    const result = await move(a, target ?? PRIVATE, ["inDefault"]);
    expect(result).toEqual({ moved: [{ itemId: "inDefault", collectionId: "default" }] });
    expect(a.local.items.find((i) => i.id === "inDefault")!.collectionId).toBe(target ?? PRIVATE);
  });

  test("a target where the user is a viewer is refused", async () => {
    const a = await moveStack();
    await expect(move(a, VIEWER, ["inDefault"])).rejects.toThrow(EDITOR_ONLY);
  });

  test("foreign to default duplicates the copy with its text, tags, type and files; the original stays", async () => {
    const a = await moveStack();
    const result = await move(a, "default", ["inForeign"]);
    const [entry] = result.moved;
    expect(entry).toEqual({ itemId: expect.any(String), collectionId: FOREIGN, copiedFromId: "inForeign" });
    const made = a.local.items.find((i) => i.id === entry!.itemId)!;
    expect(made).toMatchObject({ text: "text of inForeign", tags: ["work"], contentType: "image", image: "asset:img1", collectionId: null });
    expect(made.id).toMatch(/^[A-Za-z0-9_-]{21}$/);
    expect(a.local.assets.get(`${made.id}/img1`)).toBe(a.local.assets.get("inForeign/img1"));
    expect(a.local.items.find((i) => i.id === "inForeign")!.collectionId).toBe(FOREIGN);
  });

  test.each([
    ["own shared to foreign", FOREIGN, "inOwnShared"],
    ["foreign to foreign", FOREIGN_2, "inForeign"],
    ["foreign to own shared", OWN_SHARED, "inForeign"],
  ])("%s cannot move", async (_name, target, copy) => {
    const a = await moveStack();
    await expect(move(a, target, [copy])).rejects.toThrow(CANNOT_MOVE);
  });

  test("default and private to foreign duplicate, then delete the originals; plain moves go in one local call", async () => {
    const a = await moveStack();
    const result = await a.layer.moveItems({ collectionId: FOREIGN, itemIds: ["inDefault", "inPrivate"] });
    expect(result.moved).toEqual([
      { itemId: expect.any(String), collectionId: "default", copiedFromId: "inDefault" },
      { itemId: expect.any(String), collectionId: PRIVATE, copiedFromId: "inPrivate" },
    ]);
    expect(ids(a)).not.toContain("inDefault");
    expect(ids(a)).not.toContain("inPrivate");
    for (const m of result.moved) expect(a.local.items.find((i) => i.id === m.itemId)!.collectionId).toBe(FOREIGN);

    const plain = await a.layer.moveItems({ collectionId: OWN_SHARED, itemIds: ["observed"] });
    expect(plain).toEqual({ moved: [{ itemId: "observed", collectionId: "default" }] });
  });

  test("a copy already in the target is skipped", async () => {
    const a = await moveStack();
    expect(await move(a, FOREIGN, ["inForeign"])).toEqual({ moved: [] });
    expect(ids(a)).toHaveLength(7);
  });

  test("a filter minus exclusions, and an empty filter", async () => {
    const a = await moveStack();
    const result = (await a.layer.moveItems({
      collectionId: "default",
      filter: { collection: { id: FOREIGN } },
      excludedItemIds: ["noFiles"],
    })) as SharedMoveResult;
    expect(result.moved.map((m) => m.copiedFromId)).toEqual(["inForeign"]);
    expect(await a.layer.moveItems({ collectionId: "default", filter: {} })).toEqual({ moved: [] });
    expect(await a.layer.moveItems({ collectionId: "default" })).toEqual({ moved: [] });
  });

  test("a missing asset fails before any copy is made", async () => {
    const a = await moveStack();
    await expect(move(a, "default", ["noFiles"])).rejects.toThrow(FILES_MISSING);
    expect(ids(a)).toHaveLength(7);
  });

  test("a refused observed item source: the duplicate is made without it", async () => {
    const a = await moveStack();
    const result = await move(a, FOREIGN, ["observed"]);
    const made = a.local.items.find((i) => i.id === result.moved[0]!.itemId)!;
    expect(made.itemSource).toBeUndefined();
    expect(made).toMatchObject({ text: "text of observed", collectionId: FOREIGN });
    a.local.attribution = true;
    a.local.items.push({ ...made, id: "observed2", collectionId: null, itemSource: { version: 1, basis: "observed", path: [] } });
    const kept = await move(a, FOREIGN, ["observed2"]);
    expect(a.local.items.find((i) => i.id === kept.moved[0]!.itemId)!.itemSource).toMatchObject({ basis: "observed" });
  });
});
