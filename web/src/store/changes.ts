// The change feed of the item store, shared per list and coalesced so that a
// burst of changes (a sync pull, a bulk delete) costs one refetch, not one
// per change.
import type { ChangeFeed, ItemsChange, Unsubscribe } from "./types";

const MAX_CHANGE_IDS = 200;
const RESET: ItemsChange = Object.freeze({ kind: "reset" });

/** The change a payload stands for; anything unreadable means "refresh everything". */
export function parseItemsChange(payload: unknown): ItemsChange {
  if (typeof payload !== "object" || payload === null || Array.isArray(payload)) return { ...RESET };
  const { kind, itemIds } = payload as { kind?: unknown; itemIds?: unknown };
  if (kind === "reset") return { kind: "reset" };
  if (kind !== "upsert" && kind !== "touch" && kind !== "delete") return { ...RESET };
  if (!Array.isArray(itemIds) || itemIds.length === 0 || itemIds.length > MAX_CHANGE_IDS) return { ...RESET };
  if (!itemIds.every((id) => typeof id === "string" && id.length > 0)) return { ...RESET };
  return { kind, itemIds: [...(itemIds as string[])] };
}

export interface RefreshSchedulerOptions {
  delayMs?: number;
  maxWaitMs?: number;
}

/**
 * Runs a refresh 250 ms after the last request of a burst, and at least once
 * every 1000 ms while the burst lasts. Runs never overlap: a timer that fires
 * during a run queues exactly one more.
 */
export class RefreshScheduler {
  private readonly delay: number;
  private readonly maxWait: number;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private burstStart: number | null = null;
  private running = false;
  private queued = false;

  constructor(
    private readonly run: () => Promise<void>,
    options: RefreshSchedulerOptions = {},
  ) {
    this.delay = options.delayMs ?? 250;
    this.maxWait = options.maxWaitMs ?? 1000;
  }

  request(): void {
    const now = Date.now();
    if (this.timer === null) this.burstStart = now;
    else clearTimeout(this.timer);
    const wait = Math.max(0, Math.min(this.delay, this.burstStart! + this.maxWait - now));
    this.timer = setTimeout(() => this.fire(), wait);
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.burstStart = null;
    this.queued = false;
  }

  private fire(): void {
    this.timer = null;
    this.burstStart = null;
    if (this.running) this.queued = true;
    else void this.start();
  }

  private async start(): Promise<void> {
    this.running = true;
    try {
      await this.run();
    } catch (error) {
      console.error("Items refresh failed:", error);
    } finally {
      this.running = false;
    }
    if (this.queued) {
      this.queued = false;
      void this.start();
    }
  }
}

/** What a list asks for after a change: nothing, all loaded pages, or the pages holding some ids. */
export type Revalidation = { revalidate: "none" } | { revalidate: "all" } | { revalidate: "pagesWith"; ids: string[] };

export interface RefreshRequest {
  all: boolean;
  ids: Set<string>;
}

export interface ChangeHandler {
  apply(change: ItemsChange): Revalidation;
  refresh(request: RefreshRequest): Promise<void>;
}

interface Entry {
  handlers: { handler: ChangeHandler }[];
  pending: RefreshRequest;
  scheduler: RefreshScheduler;
  unsubscribe: Unsubscribe;
}

const emptyRequest = (): RefreshRequest => ({ all: false, ids: new Set() });

/** One feed subscription and one scheduler per list key, however many views show that list. */
export class ChangeHub {
  private readonly entries = new Map<string, Entry>();

  constructor(
    private readonly feed: ChangeFeed,
    private readonly schedulerOptions: RefreshSchedulerOptions = {},
  ) {}

  acquire(key: string, handler: ChangeHandler): () => void {
    let entry = this.entries.get(key);
    if (!entry) {
      const created: Entry = {
        handlers: [],
        pending: emptyRequest(),
        scheduler: new RefreshScheduler(async () => {
          const taken = created.pending;
          created.pending = emptyRequest();
          const first = created.handlers[0];
          if (first) await first.handler.refresh(taken);
        }, this.schedulerOptions),
        unsubscribe: () => undefined,
      };
      created.unsubscribe = this.feed.subscribe((change) => this.deliver(created, change));
      this.entries.set(key, created);
      entry = created;
    }
    const token = { handler };
    entry.handlers.push(token);
    const owner = entry;
    let released = false;
    return () => {
      if (released) return;
      released = true;
      owner.handlers = owner.handlers.filter((h) => h !== token);
      if (owner.handlers.length > 0) return;
      owner.unsubscribe();
      owner.scheduler.cancel();
      if (this.entries.get(key) === owner) this.entries.delete(key);
    };
  }

  /** Reloads every list that has a handler now, whatever changes are pending for it. */
  async refreshAll(): Promise<void> {
    await Promise.all([...this.entries.values()].map((entry) => entry.handlers[0]?.handler.refresh({ all: true, ids: new Set() })));
  }

  private deliver(entry: Entry, change: ItemsChange): void {
    const first = entry.handlers[0];
    if (!first) return;
    const result = first.handler.apply(change);
    if (result.revalidate === "none") return;
    if (result.revalidate === "all") entry.pending.all = true;
    else for (const id of result.ids) entry.pending.ids.add(id);
    entry.scheduler.request();
  }
}
