// The app services over the fake host: its folders, its item commands.
import { existsSync, readdirSync } from "node:fs";
import { mkdir, writeFile } from "node:fs/promises";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { useFakeDesktopWithFiles, quietTelemetry } from "../../tests/fake-host/unit";
import { createApiClient, createUserApi } from "../api/client";
import { createTokenStore, type SessionTokenStorage } from "../api/token-store";
import { DesktopLocalAssets } from "../assets/local";
import { createDesktopHost, type DesktopHost } from "../desktop/host";
import type { Item } from "../model/types";
import { createDesktopStore } from "../store";
import { NO_CONNECTION } from "../sharing";
import { createAppServices, createDesktopApp, type SyncBundle, type SyncEngine } from "./services";

const fake = useFakeDesktopWithFiles();

const memory = (token: string | null): SessionTokenStorage => {
  let t = token;
  return {
    mode: "memory",
    getItem: () => t,
    setItem: (_k, v) => void (t = v),
    removeItem: () => void (t = null),
    settled: async () => undefined,
  };
};
const makeHost = (): DesktopHost =>
  createDesktopHost({
    platform: "linux",
    linuxSupport: null,
    development: false,
    downloadPage: "https://example.test/download",
    serviceOrigin: "https://example.test",
    telemetry: quietTelemetry(),
    localAssets: new DesktopLocalAssets(),
  });

async function putAsset(copy: string, asset: string, bytes = "x") {
  const dir = fake.files.data("clipboard", "copies", copy);
  await mkdir(dir, { recursive: true });
  await writeFile(`${dir}/${asset}`, bytes);
}
const hasFolder = (copy: string) => existsSync(fake.files.data("clipboard", "copies", copy));

function compose(options: { sync?: SyncBundle; fetch?: typeof fetch; host?: DesktopHost } = {}) {
  const tokens = createTokenStore(memory(null));
  const http = createApiClient({ baseURL: "https://api.example.test/", getToken: tokens.get, fetch: options.fetch ?? (async () => new Response("{}")) });
  const desktop = createDesktopStore();
  return createAppServices({
    http,
    host: options.host ?? makeHost(),
    tokens,
    userApi: createUserApi(http),
    items: { ...desktop, resetAll: (o) => desktop.syncStore.resetAll({ preserveRecovery: o?.preserveRecovery ?? false }) },
    ...(options.sync ? { sync: options.sync } : {}),
  });
}

const copy = (id: string, extra: Partial<Item> = {}): Item => ({ id, text: id, ...extra });

describe("composition", () => {
  it("a host that declares clipboardCapture without clipboard.captures stops it", () => {
    const host = makeHost();
    const broken = { ...host, clipboard: { ...host.clipboard, captures: undefined } } as unknown as DesktopHost;
    expect(() => compose({ host: broken })).toThrow(
      'The desktop host breaks the TandrillHost contract: capability "clipboardCapture" is declared but port "clipboard.captures" is missing',
    );
  });

  it("page items carry their tags as itemsToTags", async () => {
    fake.current.script("items_get_page", { value: { items: [copy("a", { tags: ["x", "y"] }), copy("b")], nextCursor: null } });
    const page = await compose().items.store.getItemsPage({}, {});
    expect(page.items.map((i) => i.itemsToTags)).toEqual([[{ tagName: "x" }, { tagName: "y" }], []]);
  });

  it("createAssetUploads posts to items/assets under the API root", async () => {
    const seen: [string, string, string][] = [];
    const fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
      seen.push([String(input), init?.method ?? "GET", String(init?.body)]);
      return new Response('{"uploads":[]}', { headers: { "Content-Type": "application/json" } });
    }) as typeof globalThis.fetch;
    await compose({ fetch }).apis.clipboard.createAssetUploads({ itemId: "c1", assets: [] });
    expect(seen).toEqual([["https://api.example.test/api/items/assets", "POST", '{"itemId":"c1","assets":[]}']]);
  });

  it("tags: names become objects, attach and detach take an object", async () => {
    fake.current.script("items_list_tags", { value: ["a", "b"] }).script("items_attach_tag", { value: null });
    const { apis } = compose();
    expect(await apis.tags.listTags()).toEqual([{ name: "a" }, { name: "b" }]);
    await apis.tags.attachTag({ itemId: "c1", tagName: "a" });
    expect(fake.current.callsOf("items_attach_tag")[0]!.args).toEqual({ itemId: "c1", tagName: "a" });
  });
});

describe("deleteItems", () => {
  let copies: Item[];
  beforeEach(async () => {
    copies = Array.from({ length: 40 }, (_, i) => copy(`copy${String(i).padStart(2, "0")}`));
    for (const c of copies) await putAsset(c.id, "a1");
    await putAsset("late", "a1");
    fake.current.script("items_get_page", (args, n) => {
      const request = args.request as { page?: number };
      const number = request.page ?? 1;
      const page = { items: copies.slice((number - 1) * 16, number * 16), pagesCount: Math.ceil(copies.length / 16), nextCursor: null };
      // A copy arrives once the last page has been read.
      if (n === 3) copies.unshift(copy("late"));
      return { value: page };
    });
    fake.current.script("items_delete", (args) => {
      const ids = new Set((args.request as { itemIds: string[] }).itemIds);
      const before = copies.length;
      copies = copies.filter((c) => !ids.has(c.id));
      return { value: before - copies.length };
    });
  });

  it("a filter delete over 3 pages names the 40 ids and removes their 40 folders; a late copy survives", async () => {
    const store = compose().items.store;
    expect(await store.deleteItems({ filter: { collection: { id: "default" } } })).toBe(40);
    const pages = fake.current.callsOf("items_get_page").map((c) => c.args.request);
    expect(pages).toEqual([{}, { page: 2 }, { page: 3 }]);
    const deletes = fake.current.callsOf("items_delete");
    expect(deletes).toHaveLength(1);
    expect((deletes[0]!.args.request as { itemIds: string[] }).itemIds.sort()).toEqual(
      Array.from({ length: 40 }, (_, i) => `copy${String(i).padStart(2, "0")}`),
    );
    expect(readdirSync(fake.files.data("clipboard/copies"))).toEqual(["late"]);
    expect(copies.map((c) => c.id)).toEqual(["late"]);
  });

  it.each([
    ["excluded ids stay", { filter: {}, excludedItemIds: ["copy00"] }, 39, ["copy00", "late"]],
    ["a request with ids passes unchanged", { itemIds: ["copy01", "copy02"] }, 2, null],
    ["one id passes unchanged", { itemId: "copy03" }, 1, null],
  ])("%s", async (_name, request, deleted, left) => {
    fake.current.script("items_delete", (args) => ({ value: "itemId" in (args.request as object) ? 1 : deleted }));
    await compose().items.store.deleteItems(request);
    const sent = fake.current.callsOf("items_delete")[0]!.args.request;
    if (!("filter" in request)) expect(sent).toEqual(request);
    if (left) expect(readdirSync(fake.files.data("clipboard/copies")).sort()).toEqual(left);
    else for (const id of "itemId" in request ? [request.itemId] : request.itemIds) expect(hasFolder(id)).toBe(false);
  });

  it("an empty resolution sends nothing and gives 0", async () => {
    copies = [];
    expect(await compose().items.store.deleteItems({ filter: { search: "nothing" } })).toBe(0);
    expect(fake.current.callsOf("items_delete")).toEqual([]);
  });
});

describe("the real asset check", () => {
  const rich = {
    version: 1 as const,
    platform: "linux",
    assets: [{ id: "h1", kind: "native" as const, contentType: "text/html", byteLength: 3 }],
    items: [{ formats: [{ type: "text/html", status: "captured" as const, assetId: "h1" }], text: "Hi", html: "<b>Hi</b>" }],
  };
  beforeEach(() => {
    fake.current.script("recopy_clipboard_item", { value: { fidelity: "original_formats", missingTypes: [] } });
  });
  const app = () => createDesktopApp({ host: makeHost(), serviceOrigin: "https://example.test", version: "0.0.54", tokenStorage: memory(null) });

  it.each([
    ["missing here while signed out: the text alone in mode text", false, { text: "Hi", image: null, richContent: null, localAssets: {} }, "text"],
    ["kept here: the rich content with its file", true, { text: "Hi", image: null, richContent: rich, localAssets: { h1: "copies/c1/h1" } }, "original"],
  ])("%s", async (_name, present, copiedContent, mode) => {
    if (present) await putAsset("c1", "h1");
    await app().host.clipboard.copy({ id: "c1", text: "Hi", richContent: rich, createdAt: "2026-01-01T00:00:00Z" });
    expect(fake.current.callsOf("recopy_clipboard_item")[0]!.args).toEqual({ copiedContent, mode });
  });
});

/** An engine that only counts how often it was stopped and waited for. */
function stubEngine(stopAndWait: () => Promise<void> = async () => undefined): SyncEngine {
  return {
    start: async () => undefined,
    stop: () => undefined,
    stopAndWait,
    syncNow: async () => undefined,
    status: { state: "idle", lastSyncedAt: null, lastError: null },
    subscribe: () => () => undefined,
    switchAccount: async () => undefined,
  };
}

describe("sync pieces and local reset", () => {
  const stop = vi.fn(async () => undefined);
  const sync: SyncBundle = { createEngine: () => stubEngine(stop) };
  beforeEach(() => {
    stop.mockClear();
    fake.current.script("items_sync_reset_all", { value: null });
    // No account bound: a reset that keeps the recovery material files nothing.
    fake.current.script("items_sync_get_state", { value: null });
  });

  it.each([
    ["preserveRecovery keeps the asset store", { preserveRecovery: true }, true, true],
    ["no options clear it", undefined, false, false],
  ])("%s", async (_name, options, kept, preserve) => {
    await putAsset("c1", "a1");
    await compose().resetLocalData(options);
    expect(hasFolder("c1")).toBe(kept);
    expect(fake.current.callsOf("items_sync_reset_all")[0]!.args).toEqual({ preserveRecovery: preserve });
  });

  it("stops every engine, gives none during a reset, and clears the mark when the store reset fails", async () => {
    const app = compose({ sync });
    expect(app.syncEngineFor("user1")).not.toBeNull();
    fake.current.script("items_sync_reset_all", { hold: true });
    const reset = app.resetLocalData();
    expect(app.syncEngineFor("user1")).toBeNull();
    await vi.waitFor(() => expect(fake.current.heldCommands()).toEqual(["items_sync_reset_all"]));
    expect(stop).toHaveBeenCalledTimes(1);
    fake.current.release("items_sync_reset_all", { error: { kind: "items", status: null, message: "disk I/O error", httpStatus: 500 } });
    await expect(reset).rejects.toThrow("disk I/O error");
    expect(app.syncEngineFor("user1")).not.toBeNull();
  });

  it("without sync there is no engine", () => {
    expect(compose().syncEngineFor("user1")).toBeNull();
  });
});

describe("rejected-sync operations", () => {
  const sync: SyncBundle = { createEngine: () => stubEngine() };
  const record = (id: string, userId = "user1") => ({
    userId,
    item: { id, rev: "r1", text: "t", richContent: { assets: [{ id: "a1", contentType: "text/html" }, { id: "a2", contentType: "image/png" }] } },
    reason: "too_large",
    recordedAt: 1700000000000,
    assetItemId: `kept-${id}`,
  });
  let bound: string;
  beforeEach(() => {
    bound = "user1";
    fake.current.script("items_sync_get_state", () => ({ value: bound }));
    fake.current.script("items_sync_list_rejected", { value: [record("c1"), record("c2", "user2")] });
    fake.current.script("items_sync_discard_rejected", { value: null });
  });

  it("lists only the current account's records, and none before an engine named the account", async () => {
    const app = compose({ sync });
    expect(await app.listRejectedSyncItems()).toEqual([]);
    app.syncEngineFor("user1");
    expect((await app.listRejectedSyncItems()).map((r) => r.item.id)).toEqual(["c1"]);
    bound = "user2";
    expect(await app.listRejectedSyncItems()).toEqual([]);
  });

  it("an export with partly missing assets lists them and still gives the file", async () => {
    await putAsset("kept-c1", "a1", "hello");
    const app = compose({ sync });
    app.syncEngineFor("user1");
    const out = await app.exportRejectedSyncItem("c1");
    expect(out.filename).toBe("tandrill-rejected-c1.json");
    expect(out.blob.type).toBe("application/json");
    const text = await out.blob.text();
    expect(text.startsWith('{\n  "version": 1,')).toBe(true);
    expect(JSON.parse(text)).toMatchObject({
      version: 1,
      reason: "too_large",
      recordedAt: 1700000000000,
      assets: [{ id: "a1", contentType: "text/html", base64: btoa("hello") }],
      missingAssetIds: ["a2"],
    });
    await expect(app.exportRejectedSyncItem("c2")).rejects.toThrow("Rejected item is not available for this account");
  });

  it.each([
    ["export", (app: ReturnType<typeof compose>) => app.exportRejectedSyncItem("c1"), "Account changed while exporting rejected work"],
    ["discard", (app: ReturnType<typeof compose>) => app.discardRejectedSyncItems(["c1"]), "Account changed while discarding rejected work"],
  ])("an account change during %s fails", async (_name, run, message) => {
    const app = compose({ sync });
    app.syncEngineFor("user1");
    let reads = 0;
    fake.current.script("items_sync_get_state", () => ({ value: ++reads === 1 ? "user1" : "user2" }));
    await expect(run(app)).rejects.toThrow(message);
  });

  it("discard sends the account's ids with the account as expected user, then removes their folders", async () => {
    await putAsset("kept-c1", "a1");
    const app = compose({ sync });
    app.syncEngineFor("user1");
    await app.discardRejectedSyncItems(["c1", "c2"]);
    expect(fake.current.callsOf("items_sync_discard_rejected")[0]!.args).toEqual({ itemIds: ["c1"], expectedUserId: "user1" });
    expect(hasFolder("kept-c1")).toBe(false);
  });
});

describe("exportRejectedSyncItem encoding", () => {
  it("base64 of a large asset matches the whole-buffer encoding", async () => {
    const bytes = new Uint8Array(100_000).map((_, i) => (i * 7) % 256);
    const dir = fake.files.data("clipboard", "copies", "kept-c1");
    await mkdir(dir, { recursive: true });
    await writeFile(`${dir}/a1`, bytes);
    fake.current.script("items_sync_get_state", { value: "user1" });
    fake.current.script("items_sync_list_rejected", {
      value: [{ userId: "user1", item: { id: "c1", rev: "r", richContent: { assets: [{ id: "a1" }] } }, reason: "invalid", recordedAt: 1, assetItemId: "kept-c1" }],
    });
    const app = compose({ sync: { createEngine: () => stubEngine() } });
    app.syncEngineFor("user1");
    const out = JSON.parse(await (await app.exportRejectedSyncItem("c1")).blob.text());
    expect(out.assets[0].base64).toBe(Buffer.from(bytes).toString("base64"));
  });
});

describe("the collections port", () => {
  const sync: SyncBundle = { createEngine: () => stubEngine() };
  const shared = { id: "SharedCollection00001", name: "Team", visibility: "shared" };

  it("without sync the store's own port takes a shared create as it is", async () => {
    fake.current.script("items_create_collection", { value: { ...shared, role: "owner" } });
    expect(await compose().items.store.collections.createCollection(shared)).toMatchObject({ id: shared.id, role: "owner" });
    expect(fake.current.callsOf("items_create_collection")).toHaveLength(1);
  });

  it("with sync a shared create goes through the sharing layer, a private one stays local", async () => {
    fake.current.script("items_create_collection", { value: { id: "p", name: "P" } });
    const { store } = compose({ sync }).items;
    await expect(store.collections.createCollection(shared)).rejects.toThrow(NO_CONNECTION);
    expect(fake.current.callsOf("items_create_collection")).toHaveLength(0);
    await store.collections.createCollection({ id: "p", name: "P" });
    expect(fake.current.callsOf("items_create_collection")).toHaveLength(1);
  });
});
