// The sync engine with fake timers, over an in-memory sync store and a
// scripted remote.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { HttpRequestError } from "../api/client";
import { ItemStoreError } from "../desktop/errors";
import type { ChangesPage, CollectionSnapshot, ItemSnapshot, ItemsChange, RejectedEntry, RejectedSyncItem, SyncStateKey } from "../store";
import { CORRUPT_CLEANUP, classifyError, createSyncEngine, retryDelay, type SyncAssetHooks, type SyncEngineOptions, type SyncStatus } from "./engine";
import { createSyncBundle } from "./bundle";
import { AccountKeyMissingError, AssetHookError } from "./errors";
import type { SyncRemote } from "./sealing-remote";
import type { PullReply, PushReply } from "./wire";

/** The sync commands of one local history, in memory, with a log of every call. */
class MemorySyncStore {
  calls: [string, ...unknown[]][] = [];
  state = new Map<SyncStateKey, string>();
  log: { rev: number; item?: ItemSnapshot; collection?: CollectionSnapshot }[] = [];
  applied: ItemSnapshot[] = [];
  rejected: RejectedSyncItem[] = [];
  /** Answers a call before it runs, when set. */
  fail?: (command: string, args: unknown[]) => Error | undefined;
  private rev = 0;

  addItems(n: number) {
    for (let i = 0; i < n; i++) this.log.push({ rev: ++this.rev, item: item(`local-${this.rev}`) });
  }
  private async call<T>(command: string, args: unknown[], run: () => T): Promise<T> {
    this.calls.push([command, ...args]);
    await Promise.resolve();
    const error = this.fail?.(command, args);
    if (error) throw error;
    return run();
  }
  commands = () => this.calls.map((c) => c[0]);
  store: SyncEngineOptions["store"] = {
    changesSince: (after, limit) =>
      this.call("changesSince", [after, limit], (): ChangesPage => {
        const from = Number(after ?? 0);
        const page = this.log.filter((r) => r.rev > from).slice(0, limit);
        return {
          items: page.flatMap((r) => (r.item ? [r.item] : [])),
          collections: page.flatMap((r) => (r.collection ? [r.collection] : [])),
          next: String(page.at(-1)?.rev ?? from),
        };
      }),
    applyRemote: (snapshots, collections, removed) =>
      this.call("applyRemote", [snapshots, collections, removed], () => void this.applied.push(...snapshots)),
    getSyncState: (key) => this.call("getSyncState", [key], () => this.state.get(key) ?? null),
    setSyncState: (key, value) =>
      this.call("setSyncState", [key, value], () => void (value === null ? this.state.delete(key) : this.state.set(key, value))),
    recordRejected: (entries: RejectedEntry[]) =>
      this.call("recordRejected", [entries], () => {
        const userId = this.state.get("boundUserId")!;
        for (const e of entries) {
          this.rejected = this.rejected.filter((r) => !(r.item.id === e.item.id && r.userId === userId));
          this.rejected.push({ userId, ...e });
        }
      }),
    listRejected: () => this.call("listRejected", [], () => this.rejected.map((r) => ({ ...r }))),
    discardRejected: (ids, expectedUserId) =>
      this.call("discardRejected", [ids, expectedUserId], () => void (this.rejected = this.rejected.filter((r) => !ids.includes(r.item.id)))),
    resetAll: (options) => this.call("resetAll", [options], () => void ((this.log = []), this.state.clear())),
  };
}

const item = (id: string, fields: Partial<ItemSnapshot> = {}): ItemSnapshot => ({ id, rev: `1767225600000-000001-dev`, deletedAt: null, text: id, ...fields });

function scriptedRemote() {
  const pushes: ItemSnapshot[][] = [];
  const pulls: (string | null)[] = [];
  const pushReplies: (PushReply | Error | ((items: ItemSnapshot[]) => PushReply))[] = [];
  const pullReplies: (PullReply<ItemSnapshot, CollectionSnapshot> | Error)[] = [];
  let hold: Promise<void> | null = null;
  const remote: SyncRemote = {
    async push(items) {
      pushes.push(items);
      if (hold) await hold;
      const next = pushReplies.shift() ?? { applied: items.length, stale: [], rejected: [] };
      if (next instanceof Error) throw next;
      return typeof next === "function" ? next(items) : next;
    },
    async pull(since) {
      pulls.push(since);
      const next = pullReplies.shift() ?? { items: [], next: since ?? "p0", hasMore: false };
      if (next instanceof Error) throw next;
      return next;
    },
  };
  return { remote, pushes, pulls, pushReplies, pullReplies, holdPushes: (p: Promise<void> | null) => (hold = p) };
}

function changeHub() {
  const handlers = new Set<(c: ItemsChange) => void>();
  return {
    feed: { subscribe: (h: (c: ItemsChange) => void) => (handlers.add(h), () => void handlers.delete(h)) },
    emit: () => handlers.forEach((h) => h({ kind: "reset" } as unknown as ItemsChange)),
    count: () => handlers.size,
  };
}

function setup(overrides: Partial<SyncEngineOptions> = {}, random = 0) {
  const mem = new MemorySyncStore();
  const remote = scriptedRemote();
  const local = changeHub();
  const feed = changeHub();
  const online = new Set<() => void>();
  const visible = new Set<() => void>();
  const warn = vi.fn();
  const options: SyncEngineOptions = {
    store: mem.store,
    itemsSync: local.feed,
    remoteChanges: { subscribe: (l) => feed.feed.subscribe(l) },
    remote: remote.remote,
    userId: "u1",
    scheduler: {
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      now: () => Date.now(),
      random: () => random,
    },
    signals: {
      onOnline: (fn) => (online.add(fn), () => void online.delete(fn)),
      onVisible: (fn) => (visible.add(fn), () => void visible.delete(fn)),
    },
    logger: { warn },
    ...overrides,
  };
  const engine = createSyncEngine(options);
  const statuses: SyncStatus[] = [];
  engine.subscribe((s) => statuses.push(s));
  const runs = () => remote.pulls.length;
  return { mem, remote, local, feed, online, visible, warn, engine, statuses, runs };
}

beforeEach(() => {
  vi.useFakeTimers({ now: 1_767_225_600_000 });
});
afterEach(() => {
  vi.useRealTimers();
});

/** Lets every pending promise chain run without moving the clock. */
const settle = () => vi.advanceTimersByTimeAsync(0);

async function started(overrides: Partial<SyncEngineOptions> = {}, random = 0) {
  const t = setup(overrides, random);
  await t.engine.start();
  await settle();
  return t;
}

describe("triggers", () => {
  test("ten notifications 100 ms apart give one run, 500 ms after the last", async () => {
    const t = await started();
    expect(t.runs()).toBe(1);
    for (let i = 0; i < 10; i++) {
      t.local.emit();
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(t.runs()).toBe(1);
    await vi.advanceTimersByTimeAsync(399);
    expect(t.runs()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.runs()).toBe(2);
  });

  test("a local notification during a remote apply is ignored; a feed event arms the debounce", async () => {
    const t = setup();
    let emitted = false;
    t.mem.fail = (command) => {
      if (command === "applyRemote" && !emitted) {
        emitted = true;
        t.local.emit();
      }
      return undefined;
    };
    t.remote.pullReplies.push({ items: [item("remote-1")], next: "p1", hasMore: false });
    await t.engine.start();
    await settle();
    expect(emitted).toBe(true);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(t.runs()).toBe(1);
    t.feed.emit();
    await vi.advanceTimersByTimeAsync(500);
    expect(t.runs()).toBe(2);
  });

  test("requests during a run give exactly one more run", async () => {
    const t = setup();
    let release!: () => void;
    t.remote.holdPushes(new Promise((r) => (release = r)));
    t.mem.addItems(1);
    await t.engine.start();
    await settle();
    for (let i = 0; i < 5; i++) void t.engine.syncNow();
    t.remote.holdPushes(null);
    release();
    await settle();
    expect(t.runs()).toBe(2);
  });

  test("online and visible run at once; the periodic run re-arms every 60,000 ms", async () => {
    const t = await started();
    t.online.forEach((f) => f());
    await settle();
    expect(t.runs()).toBe(2);
    t.visible.forEach((f) => f());
    await settle();
    expect(t.runs()).toBe(3);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.runs()).toBe(4);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.runs()).toBe(5);
  });
});

describe("retries and classification", () => {
  test("retry delays double from 500–1,000 ms up to 150,000–300,000 ms", () => {
    const below1 = 1 - Number.EPSILON;
    const expected = [500, 1_000, 2_000, 4_000, 8_000, 16_000, 32_000, 64_000, 128_000, 150_000, 150_000, 150_000];
    expected.forEach((low, n) => {
      expect(retryDelay(n + 1, 0)).toBe(low);
      expect(retryDelay(n + 1, below1)).toBeCloseTo(low * 2, 3);
    });
  });

  test.each([0, 0.999])("with random %s the engine waits the table's delays; a request cancels a retry, a success resets the count", async (r) => {
    const delays: number[] = [];
    const t = setup({
      scheduler: {
        setTimeout: (fn, ms) => (ms !== 60_000 && delays.push(ms), setTimeout(fn, ms)),
        clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
        now: () => Date.now(),
        random: () => r,
      },
    });
    for (let i = 0; i < 3; i++) t.remote.pullReplies.push(new TypeError("fetch failed"));
    await t.engine.start();
    await settle();
    expect(t.engine.status).toMatchObject({ state: "offline", lastError: "fetch failed" });
    // The first retry does not fire before its delay, and fires at it.
    await vi.advanceTimersByTimeAsync(499);
    expect(t.runs()).toBe(1);
    await vi.advanceTimersByTimeAsync(Math.ceil(delays[0]!) - 499);
    expect(t.runs()).toBe(2);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(t.runs()).toBe(3);
    expect(delays).toEqual([1_000, 2_000, 4_000].map((base) => base / 2 + (base / 2) * r));
    // The third failure armed 2,000–4,000 ms; a request now runs at once and succeeds.
    await t.engine.syncNow();
    expect(t.engine.status.state).toBe("idle");
    const runs = t.runs();
    await vi.advanceTimersByTimeAsync(4_000);
    expect(t.runs()).toBe(runs);
    // The count was reset: the next failure waits the first delay again.
    t.remote.pullReplies.push(new TypeError("fetch failed"));
    await t.engine.syncNow();
    expect(delays.at(-1)).toBe(500 + 500 * r);
  });

  test.each<[string, unknown, string]>([
    ["asset hook over a network failure", new AssetHookError(new TypeError("fetch failed")), "offline"],
    ["asset hook over anything else", new AssetHookError(new Error("disk")), "error"],
    ["ticket 401 inside prepare", new AssetHookError(new HttpRequestError(401, "Unauthorized")), "signedOut"],
    ["ticket 403 inside prepare", new AssetHookError(new HttpRequestError(403, "Forbidden")), "signedOut"],
    ["storage 403 inside prepare", new AssetHookError(Object.assign(new Error("Upload failed"), { status: 403 })), "error"],
    ["HTTP 401", new HttpRequestError(401, "Unauthorized"), "signedOut"],
    ["HTTP 403", new HttpRequestError(403, "Forbidden"), "signedOut"],
    ["HTTP 500", new HttpRequestError(500, "Boom"), "error"],
    ["store error", new ItemStoreError("busy", 409), "error"],
    ["network failure", new TypeError("fetch failed"), "offline"],
    ["TypeError with a status", Object.assign(new TypeError("x"), { status: 502 }), "error"],
    ["missing account key", new AccountKeyMissingError(), "signedOut"],
    ["anything else", new Error("Invalid item envelope"), "error"],
    ["a string", "boom", "error"],
  ])("%s classifies %#", (_name, error, kind) => {
    expect(classifyError(error)).toBe(kind);
  });

  test.each([
    ["a pull 401", new HttpRequestError(401, "Unauthorized")],
    ["a missing account key", new AccountKeyMissingError()],
  ])("after %s the engine is signed out and makes no call for ten minutes", async (_name, error) => {
    const t = setup();
    t.remote.pullReplies.push(error);
    await t.engine.start();
    await settle();
    expect(t.engine.status).toEqual({ state: "signedOut", lastSyncedAt: null, lastError: error.message });
    const calls = t.mem.calls.length;
    t.local.emit();
    await vi.advanceTimersByTimeAsync(600_000);
    expect(t.mem.calls.length).toBe(calls);
    expect(t.runs()).toBe(1);
    expect(t.warn).toHaveBeenCalledWith("sync run failed", { kind: "signedOut", message: error.message });
  });
});

describe("start and push", () => {
  test("an unbound history is bound and its watermark deleted before the first read", async () => {
    const t = setup();
    t.mem.state.set("pushWatermark", "5");
    await t.engine.start();
    await settle();
    expect(t.mem.calls.slice(0, 4)).toEqual([
      ["getSyncState", "boundUserId"],
      ["setSyncState", "boundUserId", "u1"],
      ["setSyncState", "pushWatermark", null],
      ["getSyncState", "pushWatermark"],
    ]);
    expect(t.mem.commands()[4]).toBe("changesSince");
    expect(t.engine.status).toEqual({ state: "idle", lastSyncedAt: Date.now(), lastError: null });
  });

  test("another account gives accountMismatch and no push", async () => {
    const t = setup();
    t.mem.state.set("boundUserId", "u0");
    t.mem.addItems(3);
    await t.engine.start();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(t.engine.status.state).toBe("accountMismatch");
    expect(t.remote.pushes).toEqual([]);
    expect(t.mem.commands()).toEqual(["getSyncState"]);
  });

  test("a stop during the first read leaves the engine not running, with nothing written", async () => {
    const t = setup();
    const starting = t.engine.start();
    t.engine.stop();
    await starting;
    await vi.advanceTimersByTimeAsync(120_000);
    expect(t.mem.commands()).toEqual(["getSyncState"]);
    expect(t.local.count()).toBe(0);
  });

  test.each([
    [0, ["0"]],
    [199, ["0"]],
    [200, ["0", "200"]],
    [401, ["0", "200", "400"]],
  ])("%s local records are read in pages of 200 and the watermark follows each page", async (n, reads) => {
    const t = setup();
    t.mem.addItems(n);
    await t.engine.start();
    await settle();
    const changes = t.mem.calls.filter((c) => c[0] === "changesSince").map((c) => c[1] ?? "0");
    expect(changes).toEqual(reads.map((r) => (r === "0" ? null : r)).map((r) => r ?? "0"));
    expect(t.remote.pushes.map((p) => p.length)).toEqual(n === 0 ? [] : [...Array(Math.ceil((n + 1) / 200)).keys()].map((k) => Math.min(200, n - k * 200)).filter((c) => c > 0));
    expect(t.mem.state.get("pushWatermark")).toBe(String(n));
  });

  test("a failed push leaves the watermark where it was", async () => {
    const t = setup();
    t.mem.addItems(3);
    t.remote.pushReplies.push(new HttpRequestError(500, "Boom"));
    await t.engine.start();
    await settle();
    expect(t.engine.status.state).toBe("error");
    expect(t.mem.state.has("pushWatermark")).toBe(false);
    expect(t.runs()).toBe(0);
  });

  test("rejections are recorded with fresh or earlier asset copies; stale, stale_key and unknown reasons are left out", async () => {
    const assets: SyncAssetHooks = {
      prepare: vi.fn(async (items: ItemSnapshot[]) => items),
      preserveRejected: vi.fn(async (_u: string, items: ItemSnapshot[]): Promise<Record<string, string>> => (items.some((i) => i.id === "local-1") ? { "local-1": "fresh-1" } : {})),
      discardRejected: vi.fn(async () => undefined),
      removeItems: vi.fn(async () => undefined),
    };
    const t = setup({ assets });
    t.mem.state.set("boundUserId", "u1");
    t.mem.addItems(6);
    // local-2 was rejected before, with a preserved copy; local-6 was rejected before and is now accepted.
    t.mem.rejected = [
      { userId: "u1", item: item("local-2"), reason: "invalid", recordedAt: 1, assetItemId: "older-2" },
      { userId: "u1", item: item("local-6"), reason: "invalid", recordedAt: 1, assetItemId: "older-6" },
    ];
    t.remote.pushReplies.push({
      applied: 1,
      stale: ["local-3"],
      rejected: [
        { id: "local-1", reason: "forbidden" },
        { id: "local-2", reason: "too_large" },
        { id: "local-4", reason: "stale_key" },
        { id: "local-5", reason: "mystery" },
      ],
    });
    await t.engine.start();
    await settle();
    const recorded = t.mem.calls.filter((c) => c[0] === "recordRejected").flatMap((c) => c[1] as RejectedEntry[]);
    expect(recorded.map((e) => [e.item.id, e.reason, e.assetItemId])).toEqual([
      ["local-1", "forbidden", "fresh-1"],
      ["local-2", "too_large", "older-2"],
    ]);
    expect(t.mem.calls.filter((c) => c[0] === "discardRejected")).toEqual([["discardRejected", ["local-6"], "u1"]]);
    // local-6's preserved copy is no longer named by any record.
    expect(assets.discardRejected).toHaveBeenCalledWith([expect.objectContaining({ assetItemId: "older-6" })]);
    expect(t.warn).toHaveBeenCalledWith("item rejected by server", { id: "local-4", reason: "stale_key" });
    expect(t.engine.status.state).toBe("idle");
  });

  test("a failure in prepare becomes an AssetHookError that keeps its cause", async () => {
    const cause = new HttpRequestError(401, "Unauthorized");
    const t = setup({
      assets: { prepare: async () => Promise.reject(cause), preserveRejected: async () => ({}), discardRejected: async () => undefined, removeItems: async () => undefined },
    });
    t.mem.addItems(1);
    await t.engine.start();
    await settle();
    expect(t.engine.status.state).toBe("signedOut");
    expect(t.remote.pushes).toEqual([]);
  });
});

describe("pull and apply", () => {
  test("hasUndownloadedItems is published on the second page and gone at idle", async () => {
    const t = setup();
    t.remote.pullReplies.push({ items: [item("r1")], next: "p1", hasMore: true }, { items: [item("r2")], next: "p2", hasMore: false });
    await t.engine.start();
    await settle();
    expect(t.statuses.map((s) => [s.state, s.hasUndownloadedItems ?? false])).toEqual([
      ["syncing", false],
      ["syncing", true],
      ["idle", false],
    ]);
    expect(t.remote.pulls).toEqual([null, "p1"]);
    expect(t.mem.state.get("pullCursor")).toBe("p2");
  });

  test.each([
    ['["a","b"]', ["a", "b"], false],
    ["[]", null, false],
    ["{not json", null, true],
    ['["a",1]', null, true],
  ])("pending clean-up %s removes %j and deletes the key", async (value, removed, corrupt) => {
    const removeItems = vi.fn(async () => undefined);
    const t = setup({ assets: { prepare: async (i) => i, preserveRejected: async () => ({}), discardRejected: async () => undefined, removeItems } });
    t.mem.state.set("pendingAssetCleanup", value);
    await t.engine.start();
    await settle();
    expect(removeItems.mock.calls).toEqual(removed ? [[removed]] : []);
    expect(t.mem.state.has("pendingAssetCleanup")).toBe(false);
    expect(t.engine.status.state).toBe("idle");
    expect(t.warn.mock.calls.filter((c) => c[0] === CORRUPT_CLEANUP).length).toBe(corrupt ? 1 : 0);
  });

  test("a page with one snapshot the store refuses stores the other 499, warns once and moves the cursor", async () => {
    const t = setup();
    const page = Array.from({ length: 500 }, (_, i) => item(`r${i}`));
    t.mem.fail = (command, args) =>
      command === "applyRemote" && (args[0] as ItemSnapshot[]).some((s) => s.id === "r321") ? new ItemStoreError("Invalid snapshot", 400) : undefined;
    t.remote.pullReplies.push({ items: page, next: "p1", hasMore: false }, { items: page, next: "p2", hasMore: false });
    await t.engine.start();
    await settle();
    expect(t.mem.applied.length).toBe(499);
    expect(t.mem.state.get("pullCursor")).toBe("p1");
    await t.engine.syncNow();
    const text = "sync: remote item r321 refused by the local store: Invalid snapshot";
    expect(t.warn.mock.calls.filter((c) => c[0] === text).length).toBe(1);
    expect(t.engine.status.state).toBe("idle");
  });

  test("a page over 8 MiB goes to the store in several calls, the cursor written once after the last", async () => {
    const t = setup();
    const big = "x".repeat(100_000);
    const page = Array.from({ length: 200 }, (_, i) => item(`r${i}`, { text: big }));
    t.remote.pullReplies.push({ items: page, collections: [{ id: "c1", rev: "r" }], removedCollections: ["c0"], next: "p1", hasMore: false });
    await t.engine.start();
    await settle();
    const applies = t.mem.calls.filter((c) => c[0] === "applyRemote");
    expect(applies.length).toBeGreaterThan(2);
    for (const c of applies) expect(JSON.stringify(c.slice(1)).length).toBeLessThanOrEqual(8 * 1024 * 1024);
    expect(applies.map((c) => (c[2] as unknown[]).length)).toEqual([1, ...Array(applies.length - 1).fill(0)]);
    expect(applies.flatMap((c) => c[1] as ItemSnapshot[]).length).toBe(200);
    const cursorWrites = t.mem.calls.filter((c) => c[0] === "setSyncState" && c[1] === "pullCursor");
    expect(cursorWrites).toEqual([["setSyncState", "pullCursor", "p1"]]);
    expect(t.mem.calls.indexOf(cursorWrites[0]!)).toBeGreaterThan(t.mem.calls.indexOf(applies.at(-1)!));
  });

  test("a busy store fails the run and drops nothing", async () => {
    const t = setup();
    t.mem.fail = (command) => (command === "applyRemote" ? new Error("database is busy") : undefined);
    t.remote.pullReplies.push({ items: [item("r1"), item("r2")], next: "p1", hasMore: false });
    await t.engine.start();
    await settle();
    expect(t.engine.status).toMatchObject({ state: "error", lastError: "database is busy" });
    expect(t.mem.state.has("pullCursor")).toBe(false);
    expect(t.mem.calls.filter((c) => c[0] === "applyRemote").length).toBe(1);
  });
});

describe("switching account", () => {
  test("unpushed copies are kept as unsynced under the old account, the store reset, and the new account bound", async () => {
    const preserveRejected = vi.fn(async () => ({ "local-1": "fresh-1" }));
    const t = setup({ assets: { prepare: async (i) => i, preserveRejected, discardRejected: async () => undefined, removeItems: async () => undefined } });
    t.mem.state.set("boundUserId", "u0");
    t.mem.addItems(2);
    await t.engine.start();
    await t.engine.switchAccount();
    await settle();
    expect(preserveRejected).toHaveBeenCalledWith("u0", [expect.objectContaining({ id: "local-1" }), expect.objectContaining({ id: "local-2" })]);
    const recorded = t.mem.rejected.map((r) => [r.userId, r.item.id, r.reason, r.assetItemId]);
    expect(recorded).toEqual([
      ["u0", "local-1", "unsynced", "fresh-1"],
      ["u0", "local-2", "unsynced", undefined],
    ]);
    expect(t.mem.calls).toContainEqual(["resetAll", { preserveRecovery: true }]);
    expect(t.mem.state.get("boundUserId")).toBe("u1");
    expect(t.engine.status.state).toBe("idle");
    expect(t.runs()).toBe(1);
  });

  test("outside accountMismatch it does nothing, and a stop halfway ends it", async () => {
    const t = await started();
    const calls = t.mem.calls.length;
    await t.engine.switchAccount();
    expect(t.mem.calls.length).toBe(calls);

    const u = setup();
    u.mem.state.set("boundUserId", "u0");
    await u.engine.start();
    u.mem.fail = (command) => {
      if (command === "changesSince") u.engine.stop();
      return undefined;
    };
    await u.engine.switchAccount();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(u.mem.commands()).not.toContain("resetAll");
    expect(u.mem.state.get("boundUserId")).toBe("u0");
  });
});

describe("sync bundle", () => {
  test("an engine made by the bundle runs over the composition's pieces, and stopAndWait waits for the run", async () => {
    const mem = new MemorySyncStore();
    mem.addItems(2);
    const remote = scriptedRemote();
    let release!: () => void;
    remote.holdPushes(new Promise((r) => (release = r)));
    const prepared: string[] = [];
    const bundle = createSyncBundle({ remoteFor: () => remote.remote });
    const engine = bundle.createEngine({
      userId: "u1",
      syncStore: mem.store as never,
      feed: changeHub().feed,
      assetHooks: {
        prepare: async (i) => (prepared.push(i.id), i),
        preserveRejected: async () => ({}),
        discardRejected: async () => undefined,
        removeItems: async () => undefined,
      },
      environment: {
        scheduler: { setTimer: (fn, ms) => setTimeout(fn, ms), clearTimer: (h) => clearTimeout(h as never), now: () => Date.now(), random: () => 0 },
        signals: { onOnline: () => () => undefined, onVisible: () => () => undefined },
        withLock: (_name, fn) => fn(),
      },
    });
    await engine.start();
    await settle();
    expect(prepared).toEqual(["local-1", "local-2"]);
    let stopped = false;
    const stopping = engine.stopAndWait().then(() => (stopped = true));
    await settle();
    release();
    await stopping;
    expect(stopped).toBe(true);
    expect(mem.state.has("pushWatermark")).toBe(false);
  });
});
