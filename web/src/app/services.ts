// The app services the pages use, built once at start-up: the desktop wiring
// creates the clients and the store adapter; the composition checks the host,
// adds the assets service, the sync pieces and the rejected-sync operations,
// and wraps two store operations.
import {
  createApiClient,
  createUserApi,
  desktopRequestObserver,
  type ApiClient,
  type RequestOptions,
  type UserApi,
} from "../api/client";
import { createDesktopAi } from "../ai/desktop";
import { createAccountKeyStore, type AccountKeyStore } from "../keys/account-key-store";
import type { AiClient, DeviceAiClient } from "../ai/client";
import { createTokenStore, type SessionTokenStorage, type TokenStore } from "../api/token-store";
import { createClipboardAssets, type AssetUploader, type ClipboardAssets } from "../assets/clipboard-assets";
import type { LocalAssets } from "../assets/local";
import { checkHostContract, contractError } from "../desktop/capabilities";
import type { RemoteChanges, SyncEngine as EngineOf } from "../sync/engine";
import { createDesktopSync, syncConfigured, type DesktopSyncSettings } from "./desktop-sync";
import { createSupportApi, type SupportApi } from "../support/api";
import { createDefaultFormatRegistry, type FormatRegistry } from "../formats";
import type { DesktopHost } from "../desktop/host";
import { newId } from "../model/ids";
import type { KeyClient } from "../keys/key-client";
import { createSharedCollections } from "../sharing";
import type { DeleteRequest, Item, ItemsFilter, ItemsPage, PageRequest } from "../model/types";
import {
  createDesktopStore,
  type ChangeFeed,
  type DesktopStore,
  type ItemSnapshot,
  type ItemStore,
  type RejectedEntry,
  type RejectedSyncItem,
  type SyncStore,
  type TagStore,
} from "../store";

export const REJECTED_NOT_AVAILABLE = "Rejected item is not available for this account";
export const ACCOUNT_CHANGED_EXPORT = "Account changed while exporting rejected work";
export const ACCOUNT_CHANGED_DISCARD = "Account changed while discarding rejected work";
export const ASSETS_NOT_LOCAL = "Clipboard assets are unavailable locally";
/** Copies read, and records filed, per call when unsynced copies are filed at a reset. */
const UNSYNCED_PAGE = 200;

/** One account's sync engine, as the sync client makes it. */
export type SyncEngine = EngineOf;

export interface AssetHooks {
  /** Seals a copy's assets and uploads them before the copy is pushed; the identity without a sync bundle. */
  prepare(item: ItemSnapshot): Promise<ItemSnapshot>;
  /** Copies each rejected copy's local assets under a new copy id; old id → new id. */
  preserveRejected(itemIds: string[]): Promise<Record<string, string>>;
  discardRejected(records: RejectedSyncItem[]): Promise<void>;
  removeItems(itemIds: string[]): Promise<void>;
}

export interface SyncBundle {
  createEngine(options: {
    userId: string;
    syncStore: SyncStore;
    feed: ChangeFeed;
    assetHooks: AssetHooks;
    environment: SyncEnvironment;
  }): SyncEngine;
  /** Forgets the sync remote's keys. */
  forgetKeys?(): void;
  /** The key client of an account, which shared collections seal with. */
  keysFor?(userId: string): Promise<KeyClient>;
  /** Seals and uploads a copy's assets before its push; without it copies go as they are. */
  prepare?(item: ItemSnapshot): Promise<ItemSnapshot>;
  /** The remote change feed the engines listen to (the socket feed, polling while it is down). */
  feed?: RemoteChanges;
}

export interface SyncEnvironment {
  scheduler: {
    setTimer(fn: () => void, ms: number): unknown;
    clearTimer(handle: unknown): void;
    now(): number;
    random(): number;
  };
  signals: { onOnline(fn: () => void): () => void; onVisible(fn: () => void): () => void };
  withLock?: <T>(name: string, fn: () => Promise<T>) => Promise<T>;
}

export interface TagsApi {
  listTags(): Promise<{ name: string }[]>;
  attachTag(args: { itemId: string; tagName: string }): Promise<void>;
  detachTag(args: { itemId: string; tagName: string }): Promise<void>;
}

export interface RejectedExport {
  filename: string;
  blob: Blob;
}

export interface AppServices {
  host: DesktopHost;
  baseURL: string;
  tokens: TokenStore;
  /** Signed in until the account session exists: the token store holds a token. */
  isSignedIn(): boolean;
  items: {
    store: ItemStore;
    tags: TagStore;
    sync: ChangeFeed;
    syncStore: SyncStore;
    resetAll(options?: { preserveRecovery?: boolean }): Promise<void>;
  };
  apis: {
    user: UserApi & { accountKeyStore?: AccountKeyStore };
    itemStore: ItemStore;
    tags: TagsApi;
    clipboard: { createAssetUploads(body: unknown, options?: RequestOptions): Promise<unknown> };
    support: SupportApi;
  };
  assets: ClipboardAssets;
  assetHooks: AssetHooks;
  syncEngineFor(userId: string): SyncEngine | null;
  listRejectedSyncItems(): Promise<RejectedSyncItem[]>;
  exportRejectedSyncItem(copyId: string): Promise<RejectedExport>;
  discardRejectedSyncItems(copyIds: string[]): Promise<void>;
  /** `allAccounts` also removes the rejected records of accounts other than the bound one. */
  resetLocalData(options?: { preserveRecovery?: boolean; allAccounts?: boolean }): Promise<void>;
  registry: FormatRegistry;
  /** The device AI client; absent where the host has none (AI is then unavailable signed out). */
  deviceAi?: DeviceAiClient | null;
  /** The AI client for the session: the account's when signed in, else the device's. */
  aiFor?: (signedIn: boolean) => AiClient | null;
}

export interface CompositionInputs {
  http: ApiClient;
  host: DesktopHost;
  tokens: TokenStore;
  userApi: UserApi;
  /** The account key in the system secret store; hosts without one leave it out. */
  accountKeyStore?: AccountKeyStore;
  items: DesktopStore & { resetAll(options?: { preserveRecovery?: boolean }): Promise<void> };
  /** The decrypting asset download; without it nothing is downloaded. */
  assetContent?: (copyId: string, assetId: string) => Promise<Blob>;
  /** The asset upload client; without it uploads fail. */
  uploads?: AssetUploader;
  /** The sync engine factory and the change feed; without them sync is not configured. */
  sync?: SyncBundle;
  environment?: SyncEnvironment;
  /** The enabled rich format list; none enables all. */
  nativeFormats?: string | null;
  /** The platform name that feedback sends as `os`. */
  feedbackOs?: string;
  /** The build version, for the service's update status. */
  version?: string;
}

/** A host without a local store: nothing is kept, nothing can be adopted. */
const NO_LOCAL_ASSETS: LocalAssets = {
  adopt: () => Promise.reject(new Error(ASSETS_NOT_LOCAL)),
  releaseCapture: async () => undefined,
  put: () => Promise.reject(new Error(ASSETS_NOT_LOCAL)),
  get: async () => null,
  uploadSource: async () => null,
  deleteItem: async () => undefined,
  clear: async () => undefined,
};

/** The next page request after `page` (the `n`th, from 1), or null when all are loaded. */
export function nextPageRequest(page: ItemsPage, n: number): PageRequest | null {
  if (page.nextCursor) return { cursor: page.nextCursor };
  if (typeof page.pagesCount === "number" && n < page.pagesCount) return { page: n + 1 };
  return null;
}

const tagsOf = (item: Item): string[] =>
  Array.isArray(item.tags) ? (item.tags as unknown[]).filter((t): t is string => typeof t === "string") : [];

function base64Chunks(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 32_768) binary += String.fromCharCode(...bytes.subarray(i, i + 32_768));
  return btoa(binary);
}

export function createAppServices(inputs: CompositionInputs): AppServices {
  const { host, items, tokens } = inputs;
  const violations = checkHostContract(host);
  if (violations.length > 0) throw contractError(host, violations);
  const registry = createDefaultFormatRegistry(inputs.nativeFormats ?? null, console.warn);
  const isSignedIn = () => !!tokens.get();
  const local = (host.localAssets as LocalAssets | undefined) ?? NO_LOCAL_ASSETS;
  const assets = createClipboardAssets({
    local,
    canFetchRemote: isSignedIn,
    ...(inputs.assetContent ? { fetchAssetBytes: inputs.assetContent } : {}),
    ...(inputs.uploads ? { uploads: inputs.uploads } : {}),
  });

  const raw = items.store;
  async function resolveIds(request: DeleteRequest): Promise<string[]> {
    const excluded = new Set(request.excludedItemIds ?? []);
    let ids: string[];
    if (request.itemIds) ids = request.itemIds;
    else if (request.itemId !== undefined) ids = [request.itemId];
    else {
      ids = [];
      const filter: ItemsFilter = request.filter ?? {};
      let next: PageRequest | null = {};
      for (let n = 1; next; n++) {
        const page = await raw.getItemsPage(next, filter);
        for (const item of page.items) ids.push(item.id);
        next = page.items.length === 0 ? null : nextPageRequest(page, n);
      }
    }
    return [...new Set(ids)].filter((id) => !excluded.has(id));
  }

  const store: ItemStore = {
    ...raw,
    async getItemsPage(request, filter, signal) {
      const page = await raw.getItemsPage(request, filter, signal);
      return { ...page, items: page.items.map((item: Item) => ({ ...item, itemsToTags: tagsOf(item).map((tagName) => ({ tagName })) })) };
    },
    async deleteItems(request, signal) {
      // A filter is resolved to ids first: sending the filter would also delete
      // copies that arrive meanwhile, whose folders this call never removes.
      const byFilter = !request.itemIds && request.itemId === undefined;
      const ids = await resolveIds(request);
      if (byFilter && ids.length === 0) return 0;
      const result = await raw.deleteItems(byFilter ? { itemIds: ids } : request, signal);
      for (const id of ids) {
        await assets.deleteItemAssets(id).catch((error: unknown) => console.error("Could not remove the files of a deleted copy:", error));
      }
      return result;
    },
  };

  // With sync configured, collection changes that involve sharing go through the service.
  if (inputs.sync && raw.collections) {
    const sync = inputs.sync;
    store.collections = createSharedCollections({
      local: raw.collections,
      store,
      tags: items.tags,
      syncStore: items.syncStore,
      api: inputs.http,
      tokens,
      keysFor: (userId) => (sync.keysFor ? sync.keysFor(userId) : Promise.reject(new Error("No key client"))),
      readAsset: (copyId, assetId) => assets.readAsset(copyId, assetId),
      putAsset: (copyId, assetId, blob) => local.put(copyId, assetId, blob),
    });
  }

  const assetHooks: AssetHooks = {
    prepare: (item) => (inputs.sync?.prepare ? inputs.sync.prepare(item) : Promise.resolve(item)),
    async preserveRejected(itemIds) {
      const out: Record<string, string> = {};
      for (const oldId of itemIds) {
        const snapshot = await raw.getItem(oldId).catch(() => null);
        const assetIds = new Set<string>();
        if (snapshot?.image?.startsWith("asset:")) assetIds.add(snapshot.image.slice(6));
        for (const a of snapshot?.richContent?.assets ?? []) assetIds.add(a.id);
        for (const f of snapshot?.files ?? []) assetIds.add(f.assetId);
        const newCopyId = newId();
        for (const assetId of assetIds) {
          const blob = await local.get(oldId, assetId);
          if (blob) await local.put(newCopyId, assetId, blob);
        }
        out[oldId] = newCopyId;
      }
      return out;
    },
    async discardRejected(records) {
      for (const r of records) if (r.assetItemId) await local.deleteItem(r.assetItemId);
    },
    async removeItems(itemIds) {
      for (const id of itemIds) await local.deleteItem(id);
    },
  };

  let currentAccount: string | null = null;
  let resetting = false;
  const engines = new Set<SyncEngine>();
  const environment = inputs.environment ?? browserEnvironment();

  function syncEngineFor(userId: string): SyncEngine | null {
    if (resetting || !inputs.sync) return null;
    currentAccount = userId;
    const engine = inputs.sync.createEngine({ userId, syncStore: items.syncStore, feed: items.sync, assetHooks, environment });
    engines.add(engine);
    return engine;
  }

  /** The account the rejected-sync operations may act for now, or null. */
  async function boundAccount(): Promise<string | null> {
    const account = currentAccount;
    if (account === null || resetting) return null;
    const bound = await items.syncStore.getSyncState("boundUserId");
    return bound === account && !resetting && currentAccount === account ? account : null;
  }
  const stillBound = async (account: string) => (await boundAccount()) === account;

  async function listRejectedSyncItems(): Promise<RejectedSyncItem[]> {
    const account = await boundAccount();
    if (account === null) return [];
    return (await items.syncStore.listRejected()).filter((r) => r.userId === account);
  }

  async function exportRejectedSyncItem(copyId: string): Promise<RejectedExport> {
    const account = await boundAccount();
    const record = account === null ? undefined : (await items.syncStore.listRejected()).find((r) => r.userId === account && r.item.id === copyId);
    if (!record || account === null) throw new Error(REJECTED_NOT_AVAILABLE);
    const assetCopyId = record.assetItemId ?? record.item.id;
    const listed = ((record.item as { richContent?: { assets?: { id: string; contentType?: string }[] } }).richContent?.assets ?? []).map(
      (a) => ({ id: a.id, contentType: a.contentType ?? "application/octet-stream" }),
    );
    const image = (record.item as { image?: unknown }).image;
    if (typeof image === "string" && image.startsWith("asset:")) listed.push({ id: image.slice(6), contentType: "image/png" });
    for (const f of ((record.item as { files?: { assetId: string; mimeType?: string | null }[] }).files ?? []))
      listed.push({ id: f.assetId, contentType: f.mimeType ?? "application/octet-stream" });
    const exported: { id: string; contentType: string; base64: string }[] = [];
    const missingAssetIds: string[] = [];
    for (const asset of listed) {
      const blob = await local.get(assetCopyId, asset.id).catch(() => null);
      if (!blob) missingAssetIds.push(asset.id);
      else exported.push({ ...asset, base64: base64Chunks(new Uint8Array(await blob.arrayBuffer())) });
    }
    if (!(await stillBound(account))) throw new Error(ACCOUNT_CHANGED_EXPORT);
    const body = { version: 1, item: record.item, reason: record.reason, recordedAt: record.recordedAt, assets: exported, missingAssetIds };
    return {
      filename: `tandrill-rejected-${copyId}.json`,
      blob: new Blob([JSON.stringify(body, null, 2)], { type: "application/json" }),
    };
  }

  async function discardRejectedSyncItems(copyIds: string[]): Promise<void> {
    const account = await boundAccount();
    if (account === null) return;
    const wanted = new Set(copyIds);
    const records = (await items.syncStore.listRejected()).filter((r) => r.userId === account && wanted.has(r.item.id));
    if (records.length === 0) return;
    await items.syncStore.discardRejected(
      records.map((r) => r.item.id),
      account,
    );
    if (!(await stillBound(account))) throw new Error(ACCOUNT_CHANGED_DISCARD);
    await assetHooks.discardRejected(records);
  }

  /**
   * Files the bound account's copies that never reached the service as
   * "unsynced" rejected records, so that a reset which keeps the recovery
   * material does not delete copies that exist nowhere else.
   */
  async function fileUnsynced(): Promise<void> {
    const bound = await items.syncStore.getSyncState("boundUserId");
    if (bound === null) return;
    const unpushed: ItemSnapshot[] = [];
    let watermark = await items.syncStore.getSyncState("pushWatermark");
    for (;;) {
      const page = await items.syncStore.changesSince(watermark, UNSYNCED_PAGE);
      unpushed.push(...page.items);
      if (page.items.length + page.collections.length < UNSYNCED_PAGE) break;
      watermark = page.next;
    }
    if (unpushed.length === 0) return;
    const before = await items.syncStore.listRejected();
    const fresh = await assetHooks.preserveRejected(unpushed.map((item) => item.id));
    const recordedAt = Date.now();
    const entries: RejectedEntry[] = unpushed.map((item) => {
      const assetItemId = fresh[item.id] ?? before.find((r) => r.userId === bound && r.item.id === item.id && r.assetItemId)?.assetItemId;
      return { item, reason: "unsynced", recordedAt, ...(assetItemId ? { assetItemId } : {}) };
    });
    for (let i = 0; i < entries.length; i += UNSYNCED_PAGE) await items.syncStore.recordRejected(entries.slice(i, i + UNSYNCED_PAGE));
  }

  async function resetLocalData(options?: { preserveRecovery?: boolean; allAccounts?: boolean }): Promise<void> {
    resetting = true;
    currentAccount = null;
    try {
      const running = [...engines];
      engines.clear();
      await Promise.all(running.map((e) => e.stopAndWait()));
      inputs.sync?.forgetKeys?.();
      const preserveRecovery = options?.preserveRecovery ?? false;
      if (preserveRecovery) await fileUnsynced();
      // Unbound, the store's reset deletes every account's rejected records.
      if (options?.allAccounts) await items.syncStore.setSyncState("boundUserId", null);
      await items.resetAll({ preserveRecovery });
      if (!preserveRecovery) await local.clear();
    } finally {
      resetting = false;
    }
  }

  const tagsApi: TagsApi = {
    listTags: async () => (await items.tags.listTags()).map((name) => ({ name })),
    attachTag: ({ itemId, tagName }) => items.tags.attachTag(itemId, tagName),
    detachTag: ({ itemId, tagName }) => items.tags.detachTag(itemId, tagName),
  };

  return {
    host,
    baseURL: inputs.http.baseURL,
    tokens,
    isSignedIn,
    items: { store, tags: items.tags, sync: items.sync, syncStore: items.syncStore, resetAll: items.resetAll },
    apis: {
      user: inputs.accountKeyStore ? { ...inputs.userApi, accountKeyStore: inputs.accountKeyStore } : inputs.userApi,
      itemStore: store,
      tags: tagsApi,
      clipboard: { createAssetUploads: (body, options) => inputs.http.post("items/assets", { ...options, json: body }) },
      support: createSupportApi({
        http: inputs.http,
        os: inputs.feedbackOs ?? "linux",
        ...(inputs.version !== undefined ? { version: inputs.version } : {}),
      }),
    },
    assets,
    assetHooks,
    syncEngineFor,
    listRejectedSyncItems,
    exportRejectedSyncItem,
    discardRejectedSyncItems,
    resetLocalData,
    registry,
  };
}

function browserEnvironment(): SyncEnvironment {
  const locks = (globalThis.navigator as (Navigator & { locks?: LockManager }) | undefined)?.locks;
  return {
    scheduler: {
      setTimer: (fn, ms) => setTimeout(fn, ms),
      clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
      now: () => Date.now(),
      random: () => Math.random(),
    },
    signals: {
      onOnline(fn) {
        globalThis.addEventListener?.("online", fn);
        return () => globalThis.removeEventListener?.("online", fn);
      },
      onVisible(fn) {
        const listener = () => {
          if (document.visibilityState === "visible") fn();
        };
        globalThis.document?.addEventListener("visibilitychange", listener);
        return () => globalThis.document?.removeEventListener("visibilitychange", listener);
      },
    },
    ...(locks ? { withLock: <T,>(name: string, fn: () => Promise<T>) => locks.request(name, fn) as Promise<T> } : {}),
  };
}

export interface DesktopAppInputs {
  host: DesktopHost;
  serviceOrigin: string;
  version: string;
  tokenStorage: SessionTokenStorage;
  /** The store adapter; the desktop's own when not given. */
  store?: DesktopStore;
  /** The host's platform name, sent with feedback. */
  feedbackOs?: string;
  /** The change feed and upload settings of the deployment; without them sync is not configured. */
  sync?: DesktopSyncSettings;
  /** The sync engines' timers, signals and lock; the page's own by default. */
  environment?: SyncEnvironment;
}

export function createDesktopApp(inputs: DesktopAppInputs): AppServices {
  const tokens = createTokenStore(inputs.tokenStorage);
  const accountKeyStore = createAccountKeyStore();
  const http = createApiClient({
    baseURL: inputs.serviceOrigin,
    getToken: tokens.get,
    onRequestFailed: desktopRequestObserver,
    clientInfo: { kind: "desktop", version: inputs.version },
  });
  const desktop = inputs.store ?? createDesktopStore();
  let composed: AppServices | null = null;
  const sync =
    inputs.sync && syncConfigured(inputs.serviceOrigin, inputs.sync.changeFeedUrl)
      ? createDesktopSync({
          ...inputs.sync,
          http,
          host: inputs.host,
          accountKeyStore,
          store: desktop.store,
          syncStore: desktop.syncStore,
          clipboardAssets: () => {
            if (!composed) throw new Error("The clipboard assets service is not ready");
            return composed.assets;
          },
        })
      : null;
  const services = createAppServices({
    ...(sync ? { sync: sync.sync, assetContent: sync.assetContent, uploads: sync.uploads } : {}),
    ...(inputs.environment ? { environment: inputs.environment } : {}),
    http,
    host: inputs.host,
    tokens,
    userApi: createUserApi(http),
    ...(inputs.feedbackOs ? { feedbackOs: inputs.feedbackOs } : {}),
    accountKeyStore,
    version: inputs.version,
    items: {
      ...desktop,
      resetAll: (options) => desktop.syncStore.resetAll({ preserveRecovery: options?.preserveRecovery ?? false }),
    },
  });
  composed = services;
  inputs.host.attachAssets(async (itemId, assetId) => {
    try {
      return (await services.assets.readAsset(itemId, assetId)) !== null;
    } catch {
      return false;
    }
  });
  return { ...services, ...createDesktopAi({ http, serviceOrigin: inputs.serviceOrigin }) };
}
