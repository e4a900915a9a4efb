import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useFakeDesktop } from "../../tests/fake-host/unit";
import { ChangeHub, parseItemsChange, RefreshScheduler, type ChangeHandler, type RefreshRequest, type Revalidation } from "./changes";
import { createDesktopStore } from "./desktop";
import { updateLoadedPages } from "./pages";
import type { ChangeFeed, ItemsChange } from "./types";
import type { ItemsPage } from "../model";

describe("parseItemsChange", () => {
  const ids = (n: number) => Array.from({ length: n }, (_, i) => `id${i}`);
  it.each<[string, unknown, ItemsChange]>([
    ["an upsert", { kind: "upsert", itemIds: ["a"] }, { kind: "upsert", itemIds: ["a"] }],
    ["a touch of 200 ids", { kind: "touch", itemIds: ids(200) }, { kind: "touch", itemIds: ids(200) }],
    ["a reset with extra fields", { kind: "reset", itemIds: 5 }, { kind: "reset" }],
    ["an array", [{ kind: "upsert", itemIds: ["a"] }], { kind: "reset" }],
    ["null", null, { kind: "reset" }],
    ["a string", "upsert", { kind: "reset" }],
    ["an unknown kind", { kind: "move", itemIds: ["a"] }, { kind: "reset" }],
    ["no ids", { kind: "delete" }, { kind: "reset" }],
    ["an empty id list", { kind: "delete", itemIds: [] }, { kind: "reset" }],
    ["201 ids", { kind: "upsert", itemIds: ids(201) }, { kind: "reset" }],
    ["an empty id", { kind: "touch", itemIds: ["a", ""] }, { kind: "reset" }],
    ["a number id", { kind: "touch", itemIds: [1] }, { kind: "reset" }],
  ])("%s", (_name, payload, expected) => {
    expect(parseItemsChange(payload)).toEqual(expected);
  });
});

describe("ChangeHub over the desktop feed", () => {
  const fake = useFakeDesktop();
  const flush = () => new Promise((r) => setTimeout(r, 0));

  it("shares one listen per key, lets the oldest handler answer, and closes with the last release", async () => {
    const hub = new ChangeHub(createDesktopStore().sync);
    const answered: string[] = [];
    const handler = (name: string): ChangeHandler => ({
      apply: () => {
        answered.push(name);
        return { revalidate: "none" };
      },
      refresh: async () => undefined,
    });
    const releaseA = hub.acquire("items|{}", handler("a"));
    const releaseB = hub.acquire("items|{}", handler("b"));
    await flush();
    expect(fake.current.callsOf("plugin:event|listen")).toHaveLength(1);
    await fake.current.emit("items_changed", { kind: "upsert", itemIds: ["x"] });
    releaseA();
    releaseA();
    await fake.current.emit("items_changed", { kind: "upsert", itemIds: ["y"] });
    expect(answered).toEqual(["a", "b"]);
    expect(fake.current.listenerCount("items_changed")).toBe(1);
    releaseB();
    await flush();
    expect(fake.current.listenerCount("items_changed")).toBe(0);
  });
});

/** A feed the test drives by hand, so that fake timers control everything. */
class ManualFeed implements ChangeFeed {
  handlers = new Set<(c: ItemsChange) => void>();
  subscribe(handler: (c: ItemsChange) => void) {
    this.handlers.add(handler);
    return () => void this.handlers.delete(handler);
  }
  emit(change: ItemsChange) {
    for (const h of [...this.handlers]) h(change);
  }
}

describe("ChangeHub and RefreshScheduler in time", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(0);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  function setup(answer: (c: ItemsChange) => Revalidation = () => ({ revalidate: "all" }), refresh?: (r: RefreshRequest) => Promise<void>) {
    const feed = new ManualFeed();
    const hub = new ChangeHub(feed);
    const runs: { at: number; all: boolean; ids: string[] }[] = [];
    const release = hub.acquire("k", {
      apply: answer,
      refresh: async (r) => {
        runs.push({ at: Date.now(), all: r.all, ids: [...r.ids].sort() });
        await refresh?.(r);
      },
    });
    return { feed, runs, release };
  }
  const upsert = (id = "a"): ItemsChange => ({ kind: "upsert", itemIds: [id] });

  it("runs once 250 ms after the last of three changes 100 ms apart", async () => {
    const { feed, runs } = setup();
    feed.emit(upsert());
    await vi.advanceTimersByTimeAsync(100);
    feed.emit(upsert());
    await vi.advanceTimersByTimeAsync(100);
    feed.emit(upsert());
    await vi.advanceTimersByTimeAsync(249);
    expect(runs).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(runs.map((r) => r.at)).toEqual([450]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(runs).toHaveLength(1);
  });

  it("refreshes about once a second while changes keep coming", async () => {
    const { feed, runs } = setup();
    feed.emit(upsert());
    for (let t = 100; t < 2000; t += 100) {
      await vi.advanceTimersByTimeAsync(100);
      feed.emit(upsert());
    }
    await vi.advanceTimersByTimeAsync(1000);
    expect(runs.map((r) => r.at)).toEqual([1000, 2000]);
  });

  it("merges the ids of a burst into one request and asks for nothing on 'none'", async () => {
    const { feed, runs } = setup((c) =>
      c.kind === "reset" ? { revalidate: "none" } : { revalidate: "pagesWith", ids: c.itemIds },
    );
    feed.emit({ kind: "touch", itemIds: ["b"] });
    feed.emit({ kind: "touch", itemIds: ["a", "b"] });
    await vi.advanceTimersByTimeAsync(250);
    feed.emit({ kind: "reset" });
    await vi.advanceTimersByTimeAsync(1000);
    expect(runs).toEqual([{ at: 250, all: false, ids: ["a", "b"] }]);
  });

  it("queues exactly one more run when the timer fires during a refresh, and never overlaps", async () => {
    let active = 0;
    let most = 0;
    const { feed, runs } = setup(undefined, async () => {
      active++;
      most = Math.max(most, active);
      await new Promise((r) => setTimeout(r, 1000));
      active--;
    });
    feed.emit(upsert("a"));
    await vi.advanceTimersByTimeAsync(250);
    expect(runs.map((r) => r.at)).toEqual([250]);
    feed.emit(upsert("b"));
    await vi.advanceTimersByTimeAsync(300);
    feed.emit(upsert("c"));
    await vi.advanceTimersByTimeAsync(300);
    expect(runs).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(400);
    // The first run ends at 1250; one queued run starts then and carries everything asked meanwhile.
    expect(runs.map((r) => r.at)).toEqual([250, 1250]);
    await vi.advanceTimersByTimeAsync(3000);
    expect(runs).toHaveLength(2);
    expect(most).toBe(1);
  });

  it("logs a failed run and runs the next one", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    let calls = 0;
    const { feed, runs } = setup(undefined, async () => {
      calls++;
      if (calls === 1) throw new Error("boom");
    });
    feed.emit(upsert());
    await vi.advanceTimersByTimeAsync(250);
    expect(error).toHaveBeenCalledWith("Items refresh failed:", expect.objectContaining({ message: "boom" }));
    feed.emit(upsert());
    await vi.advanceTimersByTimeAsync(250);
    expect(runs).toHaveLength(2);
  });

  it("drops a scheduled and a queued run on cancel, and starts afresh later", async () => {
    const runs: number[] = [];
    let finish: (() => void) | undefined;
    const scheduler = new RefreshScheduler(async () => {
      runs.push(Date.now());
      await new Promise<void>((r) => (finish = r));
    });
    scheduler.request();
    await vi.advanceTimersByTimeAsync(250);
    scheduler.request();
    await vi.advanceTimersByTimeAsync(250);
    scheduler.cancel();
    finish!();
    await vi.advanceTimersByTimeAsync(2000);
    expect(runs).toEqual([250]);
    scheduler.request();
    await vi.advanceTimersByTimeAsync(250);
    expect(runs).toEqual([250, 2750]);
  });

  it("stops refreshing once the last list lets go", async () => {
    const { feed, runs, release } = setup();
    feed.emit(upsert());
    release();
    await vi.advanceTimersByTimeAsync(2000);
    expect(runs).toEqual([]);
    expect(feed.handlers.size).toBe(0);
  });
});

describe("updateLoadedPages", () => {
  const page = (ids: string[], totalCount: number): ItemsPage => ({ items: ids.map((id) => ({ id })), nextCursor: null, totalCount, pagesCount: 2 });
  const loaded = () => [page(["a", "b"], 4), page(["c", "d"], 4)];
  const INBOX = { collection: { id: "default" } };

  it.each<[string, ItemsChange | null, object, string[][], number[], Revalidation]>([
    ["no filter: a delete of two loaded copies", { kind: "delete", itemIds: ["a", "c", "zz"] }, {}, [["b"], ["d"]], [2, 2], { revalidate: "none" }],
    ["no filter: a delete of nothing loaded", { kind: "delete", itemIds: ["zz"] }, {}, [["a", "b"], ["c", "d"]], [4, 4], { revalidate: "none" }],
    ["no filter: a touch of a loaded copy", { kind: "touch", itemIds: ["c", "zz"] }, {}, [["a", "b"], ["c", "d"]], [4, 4], { revalidate: "pagesWith", ids: ["c"] }],
    ["no filter: a touch of an unloaded copy", { kind: "touch", itemIds: ["zz"] }, {}, [["a", "b"], ["c", "d"]], [4, 4], { revalidate: "none" }],
    ["no filter: an upsert", { kind: "upsert", itemIds: ["a"] }, {}, [["a", "b"], ["c", "d"]], [4, 4], { revalidate: "all" }],
    ["no filter: a reset", { kind: "reset" }, {}, [["a", "b"], ["c", "d"]], [4, 4], { revalidate: "all" }],
    ["no change", null, {}, [["a", "b"], ["c", "d"]], [4, 4], { revalidate: "all" }],
    ["the Inbox: a delete is removed at once and revalidates all", { kind: "delete", itemIds: ["b"] }, INBOX, [["a"], ["c", "d"]], [3, 3], { revalidate: "all" }],
    ["the Inbox: an upsert", { kind: "upsert", itemIds: ["a"] }, INBOX, [["a", "b"], ["c", "d"]], [4, 4], { revalidate: "all" }],
    ["the Inbox: a touch of an unloaded copy", { kind: "touch", itemIds: ["zz"] }, INBOX, [["a", "b"], ["c", "d"]], [4, 4], { revalidate: "all" }],
    ["a search: a touch", { kind: "touch", itemIds: ["a"] }, { search: "x" }, [["a", "b"], ["c", "d"]], [4, 4], { revalidate: "all" }],
  ])("%s", (_name, change, filter, ids, totals, result) => {
    const update = updateLoadedPages(loaded(), change, filter);
    expect(update.pages.map((p) => p.items.map((i) => i.id))).toEqual(ids);
    expect(update.pages.map((p) => p.totalCount)).toEqual(totals);
    expect(update.result).toEqual(result);
  });

  it("never lowers a total below zero and leaves a missing total alone", () => {
    const pages: ItemsPage[] = [{ items: [{ id: "a" }, { id: "b" }], totalCount: 1 }, { items: [{ id: "c" }] }];
    const update = updateLoadedPages(pages, { kind: "delete", itemIds: ["a", "b"] }, {});
    expect(update.pages.map((p) => p.totalCount)).toEqual([0, undefined]);
  });
});
