// The sync engine: one per account. Each run pushes this device's changes and
// then pulls everyone's, keeping its cursors in the store's sync state. Local
// changes, the change feed, network and visibility events and a timer decide
// when a run happens; failed runs retry with capped exponential backoff.
import { HttpRequestError } from "../api/client";
import { ItemStoreError, messageOf } from "../desktop/errors";
import type { ChangeFeed, CollectionSnapshot, ItemSnapshot, RejectedEntry, RejectedSyncItem, SyncStore } from "../store";
import { AccountKeyMissingError, AssetHookError } from "./errors";
import type { SyncRemote } from "./sealing-remote";

export type SyncState = "idle" | "syncing" | "offline" | "error" | "signedOut" | "accountMismatch";

export interface SyncStatus {
  state: SyncState;
  lastSyncedAt: number | null;
  lastError: string | null;
  hasUndownloadedItems?: true;
}

export interface SyncAssetHooks {
  prepare(items: ItemSnapshot[]): Promise<ItemSnapshot[]>;
  preserveRejected(userId: string, items: ItemSnapshot[]): Promise<Record<string, string>>;
  discardRejected(records: RejectedSyncItem[]): Promise<void>;
  removeItems(ids: string[]): Promise<void>;
}

export interface RemoteChanges {
  subscribe(listener: (event: unknown) => void): () => void;
}

export interface SyncScheduler {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  now(): number;
  random(): number;
}

export interface SyncEngineOptions {
  store: Pick<
    SyncStore,
    "changesSince" | "applyRemote" | "getSyncState" | "setSyncState" | "recordRejected" | "listRejected" | "discardRejected" | "resetAll"
  >;
  itemsSync: ChangeFeed;
  remoteChanges?: RemoteChanges;
  remote: SyncRemote;
  userId: string;
  scheduler: SyncScheduler;
  signals: { onOnline(fn: () => void): () => void; onVisible?(fn: () => void): () => void; intervalMs?: number };
  lock?: { run<T>(name: string, task: () => Promise<T>): Promise<T> };
  assets?: SyncAssetHooks;
  logger?: { warn(message: string, fields?: Record<string, unknown>): void };
}

export interface SyncEngine {
  start(): Promise<void>;
  stop(): void;
  stopAndWait(): Promise<void>;
  syncNow(): Promise<void>;
  readonly status: SyncStatus;
  subscribe(listener: (status: SyncStatus) => void): () => void;
  switchAccount(): Promise<void>;
}

export const SYNC_LOCK = "tandrill-items-sync";
export const PUSH_PAGE = 200;
export const PULL_LIMIT = 500;
export const DEBOUNCE_MS = 500;
export const INTERVAL_MS = 60_000;
export const RETRY_BASE_MS = 1_000;
export const RETRY_CAP_MS = 300_000;
/** The argument JSON of one store call stays within this, well below the bridge's body limit. */
export const BRIDGE_BUDGET = 8 * 1024 * 1024;
export const CORRUPT_CLEANUP = "Corrupt pending asset cleanup state";

const RECORDABLE = new Set(["forbidden", "too_large", "invalid"]);

/** Thrown inside a run when it was stopped or superseded; never surfaces. */
class Stopped extends Error {}

export function classifyError(error: unknown): "offline" | "error" | "signedOut" {
  if (error instanceof AccountKeyMissingError) return "signedOut";
  if (error instanceof AssetHookError) {
    const cause = error.cause;
    if (cause instanceof HttpRequestError && (cause.status === 401 || cause.status === 403)) return "signedOut";
    return cause instanceof TypeError ? "offline" : "error";
  }
  const status = typeof error === "object" && error !== null ? (error as { status?: unknown }).status : undefined;
  if (typeof status === "number") return status === 401 || status === 403 ? "signedOut" : "error";
  return error instanceof TypeError ? "offline" : "error";
}

/** The wait before the retry after the `n`th consecutive failure (n ≥ 1). */
export function retryDelay(n: number, random: number): number {
  const base = Math.min(RETRY_CAP_MS, RETRY_BASE_MS * 2 ** (n - 1));
  return base / 2 + (base / 2) * random;
}

const encoder = new TextEncoder();
const jsonBytes = (value: unknown) => encoder.encode(JSON.stringify(value)).length;

/** Consecutive runs of `list` whose JSON stays within `budget`; a larger element goes alone. */
export function chunkByBudget<T>(list: T[], budget: number, reserved = 0): T[][] {
  const out: T[][] = [];
  let current: T[] = [];
  let size = reserved;
  for (const entry of list) {
    const bytes = jsonBytes(entry) + 1;
    if (current.length > 0 && size + bytes > budget) {
      out.push(current);
      current = [];
      size = 0;
    }
    current.push(entry);
    size += bytes;
  }
  if (current.length > 0 || out.length === 0) out.push(current);
  return out;
}

/** A refusal of the records themselves (not of the store's state), which splitting can isolate. */
function isRefusal(error: unknown): boolean {
  if (error instanceof ItemStoreError) return error.code === "invalid" || error.code === "too_large";
  const message = messageOf(error);
  return message.startsWith("invalid args") || message.startsWith("invalid JSON arguments for command") || message === "request too large";
}

const isStringArray = (v: unknown): v is string[] => Array.isArray(v) && v.every((s) => typeof s === "string");

export function createSyncEngine(options: SyncEngineOptions): SyncEngine {
  const { store, remote, userId, scheduler, assets } = options;
  const warn = (message: string, fields?: Record<string, unknown>) =>
    options.logger ? options.logger.warn(message, fields) : console.warn(message, fields ?? "");

  let status: SyncStatus = { state: "idle", lastSyncedAt: null, lastError: null };
  const listeners = new Set<(status: SyncStatus) => void>();
  let running = false;
  let generation = 0;
  let loop: Promise<void> | null = null;
  let again = false;
  let controller: AbortController | null = null;
  let retryTimer: unknown = null;
  let debounceTimer: unknown = null;
  let periodicTimer: unknown = null;
  let failures = 0;
  let applying = 0;
  const pending = new Set<Promise<unknown>>();
  let triggers: (() => void)[] = [];
  const refusalsWarned = new Set<string>();

  function publish(next: SyncStatus) {
    status = next;
    for (const listener of [...listeners]) {
      try {
        listener(next);
      } catch (e) {
        warn("sync status listener failed", { message: messageOf(e) });
      }
    }
  }
  function setState(state: SyncState) {
    if (status.state !== state) publish({ state, lastSyncedAt: status.lastSyncedAt, lastError: status.lastError });
  }

  const clear = (handle: unknown) => {
    if (handle !== null) scheduler.clearTimeout(handle);
    return null;
  };
  function clearTimers() {
    retryTimer = clear(retryTimer);
    debounceTimer = clear(debounceTimer);
    periodicTimer = clear(periodicTimer);
  }

  function armDebounce() {
    debounceTimer = clear(debounceTimer);
    debounceTimer = scheduler.setTimeout(() => {
      debounceTimer = null;
      void requestRun();
    }, DEBOUNCE_MS);
  }
  function armPeriodic() {
    periodicTimer = scheduler.setTimeout(() => {
      periodicTimer = null;
      armPeriodic();
      void requestRun();
    }, options.signals.intervalMs ?? INTERVAL_MS);
  }

  function install() {
    running = true;
    triggers = [
      options.itemsSync.subscribe(() => {
        if (applying === 0) armDebounce();
      }),
    ];
    if (options.remoteChanges) triggers.push(options.remoteChanges.subscribe(() => armDebounce()));
    triggers.push(options.signals.onOnline(() => void requestRun()));
    if (options.signals.onVisible) triggers.push(options.signals.onVisible(() => void requestRun()));
    armPeriodic();
  }

  /** Ends the engine's triggers, timers and current run; a later start begins afresh. */
  function halt() {
    generation += 1;
    running = false;
    for (const off of triggers.splice(0)) off();
    clearTimers();
    controller?.abort();
  }

  function track<T>(promise: Promise<T>): Promise<T> {
    pending.add(promise);
    void promise.then(
      () => pending.delete(promise),
      () => pending.delete(promise),
    );
    return promise;
  }

  function requestRun(): Promise<void> {
    retryTimer = clear(retryTimer);
    if (!running) return Promise.resolve();
    if (loop) {
      again = true;
      return loop;
    }
    const current = (async () => {
      try {
        do {
          again = false;
          await runOnce();
        } while (again && running);
      } finally {
        loop = null;
      }
    })();
    loop = current;
    return current;
  }

  async function runOnce() {
    const g = generation;
    const own = new AbortController();
    controller = own;
    const signal = own.signal;
    const check = () => {
      if (signal.aborted || g !== generation || !running) throw new Stopped();
    };
    setState("syncing");
    try {
      const task = async () => {
        await pushAll(signal, check);
        check();
        await pullAll(signal, check);
      };
      if (options.lock) await options.lock.run(SYNC_LOCK, task);
      else await task();
      check();
      failures = 0;
      retryTimer = clear(retryTimer);
      publish({ state: "idle", lastSyncedAt: scheduler.now(), lastError: null });
    } catch (error) {
      if (error instanceof Stopped || signal.aborted || g !== generation || !running) return;
      fail(error);
    } finally {
      if (controller === own) controller = null;
    }
  }

  function fail(error: unknown) {
    const kind = classifyError(error);
    const message = messageOf(error);
    warn("sync run failed", { kind, message });
    if (kind === "signedOut") {
      publish({ state: "signedOut", lastSyncedAt: status.lastSyncedAt, lastError: message });
      halt();
      return;
    }
    failures += 1;
    publish({ state: kind, lastSyncedAt: status.lastSyncedAt, lastError: message });
    retryTimer = clear(retryTimer);
    retryTimer = scheduler.setTimeout(() => {
      retryTimer = null;
      void requestRun();
    }, retryDelay(failures, scheduler.random()));
  }

  async function recordChunked(entries: RejectedEntry[], check: () => void) {
    for (const chunk of chunkByBudget(entries, BRIDGE_BUDGET)) {
      if (chunk.length === 0) continue;
      await store.recordRejected(chunk);
      check();
    }
  }

  /** Rejection records for `items`, with preserved asset copies or an earlier record's. */
  async function rejectionEntries(
    owner: string,
    items: { item: ItemSnapshot; reason: RejectedEntry["reason"] }[],
    before: RejectedSyncItem[],
    check: () => void,
  ): Promise<RejectedEntry[]> {
    const fresh = assets ? await assets.preserveRejected(owner, items.map((e) => e.item)) : {};
    check();
    const recordedAt = scheduler.now();
    return items.map(({ item, reason }) => {
      const assetItemId = fresh[item.id] ?? before.find((r) => r.item.id === item.id && r.assetItemId)?.assetItemId;
      return { item, reason, recordedAt, ...(assetItemId ? { assetItemId } : {}) };
    });
  }

  async function pushAll(signal: AbortSignal, check: () => void) {
    let watermark = await store.getSyncState("pushWatermark");
    check();
    for (;;) {
      const page = await store.changesSince(watermark, PUSH_PAGE);
      check();
      const count = page.items.length + page.collections.length;
      if (count > 0) await pushPage(page.items, page.collections, signal, check);
      await store.setSyncState("pushWatermark", page.next);
      check();
      if (count < PUSH_PAGE) return;
      watermark = page.next;
    }
  }

  async function pushPage(pageItems: ItemSnapshot[], collections: CollectionSnapshot[], signal: AbortSignal, check: () => void) {
    let items = pageItems;
    if (items.length > 0 && assets) {
      try {
        items = await assets.prepare(items);
      } catch (error) {
        throw new AssetHookError(error);
      }
      check();
    }
    const reply = await remote.push(items, { signal, collections });
    check();
    const before = await store.listRejected();
    check();
    const byId = new Map(items.map((i) => [i.id, i]));
    const collectionIds = new Set(collections.map((c) => c.id));
    const recordable: { item: ItemSnapshot; reason: RejectedEntry["reason"] }[] = [];
    for (const r of reply.rejected) {
      const item = byId.get(r.id);
      if (item) {
        warn("item rejected by server", { id: r.id, reason: r.reason });
        if (RECORDABLE.has(r.reason)) recordable.push({ item, reason: r.reason as RejectedEntry["reason"] });
        else if (r.reason === "stale_key") warn("sync: item still sealed with a stale key after a re-seal", { id: r.id });
        else warn("sync: unknown rejection reason", { id: r.id, reason: r.reason });
      } else if (collectionIds.has(r.id)) warn("collection rejected by server", { id: r.id, reason: r.reason });
    }
    if (recordable.length > 0) await recordChunked(await rejectionEntries(userId, recordable, before, check), check);
    const rejected = new Set(reply.rejected.map((r) => r.id));
    const stale = new Set(reply.stale);
    const accepted = items.filter((i) => !rejected.has(i.id) && !stale.has(i.id)).map((i) => i.id);
    if (accepted.length > 0) {
      await store.discardRejected(accepted, userId);
      check();
    }
    if (assets) {
      const after = await store.listRejected();
      check();
      const named = new Set(after.flatMap((r) => (r.assetItemId ? [r.assetItemId] : [])));
      const gone = before.filter((r) => r.assetItemId && !named.has(r.assetItemId));
      if (gone.length > 0) {
        await assets.discardRejected(gone);
        check();
      }
    }
  }

  async function cleanup(check: () => void) {
    const raw = await store.getSyncState("pendingAssetCleanup");
    check();
    if (raw === null) return;
    let ids: unknown = null;
    try {
      ids = JSON.parse(raw);
    } catch {
      ids = null;
    }
    if (!isStringArray(ids)) {
      warn(CORRUPT_CLEANUP);
    } else if (ids.length > 0 && assets) {
      await assets.removeItems(ids);
      check();
    }
    await store.setSyncState("pendingAssetCleanup", null);
    check();
  }

  async function applyRecords(items: ItemSnapshot[], collections: CollectionSnapshot[], removed: string[], check: () => void): Promise<void> {
    try {
      await store.applyRemote(items, collections, removed);
      check();
      return;
    } catch (error) {
      if (error instanceof Stopped || !isRefusal(error)) throw error;
      const records = items.length + collections.length;
      if (records <= 1) {
        if (records === 0) throw error;
        const [kind, id] = items.length === 1 ? ["item", items[0]!.id] : ["collection", collections[0]!.id];
        const text = `sync: remote ${kind} ${id} refused by the local store: ${messageOf(error)}`;
        if (!refusalsWarned.has(text)) {
          refusalsWarned.add(text);
          warn(text);
        }
        // A removed-collection list travelling with the refused record still has to land.
        if (removed.length > 0) await applyRecords([], [], removed, check);
        return;
      }
    }
    // Split the way the wire splits pushes: collections and removals with the first half.
    if (items.length > 1) {
      const half = Math.ceil(items.length / 2);
      await applyRecords(items.slice(0, half), collections, removed, check);
      await applyRecords(items.slice(half), [], [], check);
    } else if (items.length === 1) {
      await applyRecords([], collections, removed, check);
      await applyRecords(items, [], [], check);
    } else {
      const half = Math.ceil(collections.length / 2);
      await applyRecords([], collections.slice(0, half), removed, check);
      await applyRecords([], collections.slice(half), [], check);
    }
  }

  async function applyPage(items: ItemSnapshot[], collections: CollectionSnapshot[], removed: string[], check: () => void) {
    applying += 1;
    try {
      const reserved = jsonBytes(collections) + jsonBytes(removed);
      const chunks = chunkByBudget(items, BRIDGE_BUDGET, reserved);
      for (const [n, chunk] of chunks.entries()) {
        await applyRecords(chunk, n === 0 ? collections : [], n === 0 ? removed : [], check);
      }
      await cleanup(check);
    } finally {
      applying -= 1;
    }
  }

  async function pullAll(signal: AbortSignal, check: () => void) {
    let cursor = await store.getSyncState("pullCursor");
    check();
    // A corrupt or stale clean-up list would otherwise make the first apply fail.
    await cleanup(check);
    for (;;) {
      const reply = await remote.pull(cursor, PULL_LIMIT, { signal });
      check();
      await applyPage(reply.items, reply.collections ?? [], reply.removedCollections ?? [], check);
      await store.setSyncState("pullCursor", reply.next);
      check();
      if (!reply.hasMore) return;
      if (!status.hasUndownloadedItems) publish({ ...status, hasUndownloadedItems: true });
      cursor = reply.next;
    }
  }

  async function start(): Promise<void> {
    if (running) return;
    generation += 1;
    const g = generation;
    const begin = (async () => {
      const bound = await store.getSyncState("boundUserId");
      if (g !== generation) return;
      if (bound === null) {
        await store.setSyncState("boundUserId", userId);
        if (g !== generation) return;
        await store.setSyncState("pushWatermark", null);
        if (g !== generation) return;
      } else if (bound !== userId) {
        setState("accountMismatch");
        return;
      }
      install();
      void requestRun();
    })();
    await track(begin);
  }

  function stop() {
    halt();
    if (status.state === "syncing") setState("idle");
  }

  async function switchAccount(): Promise<void> {
    if (status.state !== "accountMismatch" || running) return;
    const g = generation;
    const check = () => {
      if (g !== generation) throw new Stopped();
    };
    const work = (async () => {
      const old = await store.getSyncState("boundUserId");
      check();
      if (old !== null) {
        const unpushed: ItemSnapshot[] = [];
        let watermark = await store.getSyncState("pushWatermark");
        check();
        for (;;) {
          const page = await store.changesSince(watermark, PUSH_PAGE);
          check();
          unpushed.push(...page.items);
          if (page.items.length + page.collections.length < PUSH_PAGE) break;
          watermark = page.next;
        }
        if (unpushed.length > 0) {
          const before = await store.listRejected();
          check();
          const entries = await rejectionEntries(old, unpushed.map((item) => ({ item, reason: "unsynced" as const })), before, check);
          await recordChunked(entries, check);
        }
      }
      check();
      await cleanup(check);
      check();
      await store.resetAll({ preserveRecovery: true });
      check();
      await store.setSyncState("boundUserId", userId);
      await store.setSyncState("pushWatermark", null);
      check();
      publish({ state: "idle", lastSyncedAt: status.lastSyncedAt, lastError: null });
      install();
      void requestRun();
    })().catch((error: unknown) => {
      if (!(error instanceof Stopped)) throw error;
    });
    await track(work);
  }

  return {
    start,
    stop,
    async stopAndWait() {
      stop();
      await Promise.allSettled([...pending, ...(loop ? [loop] : [])]);
    },
    syncNow: () => requestRun(),
    get status() {
      return status;
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    switchAccount,
  };
}
