// A small in-memory item store behind the fake host's item commands, so a
// flow needs no per-call scripts: pages of 16, totals, the filters the window
// sets, arrival marks, and the "items_changed" that each write announces.
// It also keeps the sync bookkeeping: a revision per copy and collection
// (with tombstones), the five sync-state keys, the last-writer-wins apply of
// pulled snapshots, rejected records per account, and the reset.
import type { Reply } from "./core";

export const PAGE_SIZE = 16;
const MAX_CHANGE_IDS = 200;

export interface FakeItem {
  id: string;
  text?: string | null;
  contentType?: string | null;
  subType?: string | null;
  createdAt: string;
  updatedAt?: string;
  collectionId?: string | null;
  tags?: string[];
  sourceApp?: { id: string; name?: string } | null;
  [field: string]: unknown;
}

/** A collection as `items_list_collections` answers it. */
export interface FakeCollection {
  id: string;
  name: string;
  role?: string;
  visibility?: string;
  ownerId?: string | null;
}

interface Filter {
  search?: string;
  tags?: string[];
  types?: string[];
  sources?: { kind: string; id: string }[];
  range?: { since?: string; before?: string };
  collection?: { id: string };
  collections?: { id: string }[];
}

type Change = { kind: "reset" } | { kind: "upsert" | "touch" | "delete"; itemIds: string[] };

const notFound = (): Reply => ({ error: { kind: "items", status: 404, message: "Copy not found", httpStatus: 404 } });
const invalid = (message: string): Reply => ({ error: { kind: "items", status: 400, message, httpStatus: 400 } });

export const SYNC_STATE_KEYS = ["boundUserId", "pullCursor", "pushWatermark", "pendingAssetCleanup", "e2eeEpoch"] as const;
/** The device id in the revisions this model issues; pulled rows keep theirs. */
export const FAKE_DEVICE_ID = "fake-device";
const REV = /^\d{13}-\d{6}-[^\r\n\u2028\u2029]+$/;

export interface Snapshot {
  id: string;
  rev: string;
  deletedAt?: number | null;
  [field: string]: unknown;
}

export interface RejectedRecord {
  userId: string;
  item: Snapshot;
  reason: string;
  recordedAt: number;
  assetItemId?: string;
}

const deviceOf = (rev: string) => rev.slice(21);
const ms = (iso: unknown) => (typeof iso === "string" ? Date.parse(iso) : typeof iso === "number" ? iso : 0);
const iso = (value: unknown) => new Date(typeof value === "number" ? value : Date.now()).toISOString();

export class FakeItemModel {
  /** Newest first. */
  private items: (FakeItem & { arrival: number })[] = [];
  collections: FakeCollection[] = [];
  /** When set, `items_list_collections` fails as the native side does without collection commands. */
  collectionsFail = false;
  private arrivals = 0;
  /** Revision of every copy and collection, live or tombstoned. */
  private readonly revs = new Map<string, string>();
  private readonly collectionRevs = new Map<string, string>();
  private readonly tombstones = new Map<string, Snapshot>();
  private readonly collectionTombstones = new Map<string, Snapshot>();
  private lastMs = 0;
  private counter = 0;
  private clock: string | null = null;
  readonly syncState = new Map<string, string>();
  rejected: RejectedRecord[] = [];
  /** The device id of the revisions this model issues; a test of two devices gives each its own. */
  deviceId = FAKE_DEVICE_ID;

  constructor(private readonly announce: (change: Change) => void) {}

  /** A new revision of this device, later than every one issued before. */
  private nextRev(): string {
    const now = Math.max(Date.now(), this.lastMs);
    if (now === this.lastMs) this.counter += 1;
    else this.counter = 0;
    this.lastMs = now;
    this.clock = `${String(now).padStart(13, "0")}-${String(this.counter).padStart(6, "0")}-${this.deviceId}`;
    return this.clock;
  }
  private bump(id: string): void {
    this.revs.set(id, this.nextRev());
  }
  private bumpCollection(id: string): void {
    this.collectionRevs.set(id, this.nextRev());
  }

  /** The revision the model holds for a copy, live or tombstoned. */
  revOf(id: string): string | undefined {
    return this.revs.get(id);
  }

  /** Seeds copies, given newest first, without announcing them. */
  seed(items: FakeItem[]): this {
    for (const item of [...items].reverse()) {
      this.items.unshift({ ...item, arrival: ++this.arrivals });
      this.bump(item.id);
    }
    return this;
  }

  all(): FakeItem[] {
    return this.items.map(({ arrival: _a, ...item }) => item);
  }

  get(id: string): FakeItem | undefined {
    return this.all().find((i) => i.id === id);
  }

  /** Adds a copy as the native capture would, and announces it. */
  add(item: FakeItem): void {
    this.items.unshift({ ...item, arrival: ++this.arrivals });
    this.bump(item.id);
    this.emit("upsert", [item.id]);
  }

  private emit(kind: "upsert" | "touch" | "delete", ids: string[]): void {
    if (ids.length === 0) return;
    this.announce(ids.length > MAX_CHANGE_IDS ? { kind: "reset" } : { kind, itemIds: ids });
  }

  private static inCollection(item: FakeItem, id: string): boolean {
    const own = item.collectionId || "default";
    return own === id;
  }

  matches(item: FakeItem, filter: Filter | undefined): boolean {
    const f = filter ?? {};
    const search = f.search?.trim() ?? "";
    if (search && search !== "*" && !(item.text ?? "").toLowerCase().includes(search.toLowerCase())) return false;
    if (f.tags?.length && !f.tags.every((t) => item.tags?.includes(t))) return false;
    if (f.types?.length && !f.types.includes(item.contentType ?? "")) return false;
    if (f.sources?.length && !f.sources.some((s) => s.kind === "app" && item.sourceApp?.id === s.id)) return false;
    if (f.range?.since && item.createdAt < f.range.since) return false;
    if (f.range?.before && item.createdAt >= f.range.before) return false;
    if (f.collection && !FakeItemModel.inCollection(item, f.collection.id)) return false;
    if (f.collections?.length && !f.collections.some((c) => FakeItemModel.inCollection(item, c.id))) return false;
    return true;
  }

  private matching(filter: Filter | undefined) {
    return this.items.filter((i) => this.matches(i, filter));
  }

  private static scope(filter: Filter | undefined): Filter {
    if (filter?.collections?.length) return { collections: filter.collections };
    if (filter?.collection) return { collection: filter.collection };
    return {};
  }

  private deleteIds(request: { itemIds?: string[]; itemId?: string; excludedItemIds?: string[]; filter?: Filter }): string[] {
    if (request.itemIds || request.itemId) {
      const wanted = new Set([...(request.itemIds ?? []), ...(request.itemId ? [request.itemId] : [])]);
      return this.items.filter((i) => wanted.has(i.id)).map((i) => i.id);
    }
    if (!request.filter) return [];
    const excluded = new Set(request.excludedItemIds ?? []);
    return this.matching(request.filter).filter((i) => !excluded.has(i.id)).map((i) => i.id);
  }

  /** The item commands this model answers, as fake-host scripts. */
  scripts(): Record<string, (args: Record<string, unknown>) => Reply> {
    const strip = ({ arrival: _a, ...item }: FakeItem & { arrival: number }) => item;
    return {
      items_get_page: (args) => {
        const request = (args.request ?? {}) as { cursor?: string; page?: number; limit?: number; rankedSearch?: boolean };
        const all = this.matching(args.filter as Filter);
        const size = request.limit ?? PAGE_SIZE;
        const pagesCount = Math.max(1, Math.ceil(all.length / size));
        if (request.rankedSearch || request.page !== undefined) {
          const page = request.page ?? 1;
          const items = all.slice((page - 1) * size, page * size).map(strip);
          return { value: { items, totalCount: all.length, pagesCount, nextCursor: null } };
        }
        const start = request.cursor ? Number(request.cursor) : 0;
        const items = all.slice(start, start + size).map(strip);
        const next = start + size < all.length ? String(start + size) : null;
        return { value: { items, totalCount: all.length, nextCursor: next } };
      },
      items_get_total: (args) => ({ value: this.matching(args.filter as Filter).length }),
      items_get_item: (args) => {
        const item = this.items.find((i) => i.id === args.itemId);
        return item ? { value: strip(item) } : notFound();
      },
      items_create: (args) => {
        const input = args.item as FakeItem;
        const now = new Date().toISOString();
        const stored = { ...input, createdAt: input.createdAt ?? now, updatedAt: input.updatedAt ?? now, arrival: ++this.arrivals };
        this.items = [stored, ...this.items.filter((i) => i.id !== input.id)];
        this.tombstones.delete(input.id);
        this.bump(input.id);
        this.emit("upsert", [input.id]);
        return { value: strip(stored) };
      },
      // Applied only to the copy as it was read: an edit meanwhile leaves it unchanged.
      items_apply_ai_enrichment: (args) => {
        const input = args.input as { itemId: string; expectedText: string | null; expectedUpdatedAt: string; contentType: string | null; tags: string[] };
        const item = this.items.find((i) => i.id === input.itemId);
        if (!item || (item.text ?? null) !== input.expectedText || item.updatedAt !== input.expectedUpdatedAt) return { value: null };
        if (input.contentType && !item.contentType) item.contentType = input.contentType;
        item.tags = [...input.tags];
        item.updatedAt = new Date().toISOString();
        this.bump(item.id);
        this.emit("upsert", [item.id]);
        return { value: null };
      },
      items_update: (args) => {
        const item = this.items.find((i) => i.id === args.itemId);
        if (!item) return notFound();
        item.text = String(args.text);
        item.updatedAt = new Date().toISOString();
        this.bump(item.id);
        this.emit("upsert", [item.id]);
        return { value: null };
      },
      items_delete: (args) => {
        const ids = this.deleteIds((args.request ?? {}) as Parameters<FakeItemModel["deleteIds"]>[0]);
        const gone = new Set(ids);
        this.items = this.items.filter((i) => !gone.has(i.id));
        for (const id of ids) this.tombstone(id, this.nextRev());
        this.emit("delete", ids);
        return { value: ids.length };
      },
      items_list_collections: () =>
        this.collectionsFail ? { error: { kind: "string", message: "command items_list_collections not found", status: 404 } } : { value: this.collections },
      items_move_items: (args) => {
        const request = args.request as { collectionId: string; itemIds?: string[] };
        const moved: { itemId: string; collectionId: string }[] = [];
        for (const id of request.itemIds ?? []) {
          const item = this.items.find((i) => i.id === id);
          if (!item) continue;
          const from = item.collectionId || "default";
          if (from === request.collectionId) continue;
          item.collectionId = request.collectionId === "default" ? null : request.collectionId;
          this.bump(id);
          moved.push({ itemId: id, collectionId: from });
        }
        this.emit("touch", moved.map((m) => m.itemId));
        return { value: { moved } };
      },
      items_create_collection: (args) => {
        const request = args.request as FakeCollection & Record<string, unknown>;
        const created = { role: "owner", visibility: "private", ...request };
        this.collections = [...this.collections, created];
        this.bumpCollection(created.id);
        return { value: created };
      },
      items_update_collection: (args) => {
        const c = this.collections.find((x) => x.id === args.id);
        if (!c) return notFound();
        Object.assign(c, args.settings as object);
        this.bumpCollection(c.id);
        return { value: c };
      },
      items_rename_collection: (args) => {
        const c = this.collections.find((x) => x.id === args.id);
        if (!c) return notFound();
        c.name = String(args.name);
        this.bumpCollection(c.id);
        return { value: c };
      },
      items_delete_collection: (args) => {
        this.collections = this.collections.filter((x) => x.id !== args.id);
        const rev = this.nextRev();
        this.collectionRevs.set(String(args.id), rev);
        this.collectionTombstones.set(String(args.id), { id: String(args.id), rev, deletedAt: Date.now() });
        for (const item of this.items)
          if (item.collectionId === args.id) {
            item.collectionId = null;
            this.bump(item.id);
          }
        return { value: null };
      },
      items_list_tags: () => ({ value: [...new Set(this.items.flatMap((i) => i.tags ?? []))] }),
      items_attach_tag: (args) => {
        const item = this.items.find((i) => i.id === args.itemId);
        if (!item) return notFound();
        const name = String(args.tagName);
        if (!item.tags?.includes(name)) item.tags = [...(item.tags ?? []), name];
        this.bump(item.id);
        this.emit("upsert", [item.id]);
        return { value: null };
      },
      items_detach_tag: (args) => {
        const item = this.items.find((i) => i.id === args.itemId);
        if (!item) return notFound();
        item.tags = (item.tags ?? []).filter((t) => t !== args.tagName);
        this.bump(item.id);
        this.emit("upsert", [item.id]);
        return { value: null };
      },
      items_arrival_mark: () => ({ value: this.arrivals }),
      items_get_earliest: () => {
        const times = this.items.map((i) => i.createdAt).filter((t): t is string => typeof t === "string");
        return { value: times.length === 0 ? null : times.reduce((a, b) => (Date.parse(a) <= Date.parse(b) ? a : b)) };
      },
      items_count_hidden_arrivals: (args) => {
        const filter = args.filter as Filter;
        const since = Number(args.since);
        const scope = FakeItemModel.scope(filter);
        const hidden = this.items.filter((i) => i.arrival > since && this.matches(i, scope) && !this.matches(i, filter));
        return { value: hidden.length };
      },
      ...this.syncScripts(),
    };
  }

  private tombstone(id: string, rev: string): void {
    this.revs.set(id, rev);
    this.tombstones.set(id, { id, rev, deletedAt: Date.now() });
  }

  /** A copy as `items_sync_changes_since` hands it out. */
  snapshotOf(id: string): Snapshot | null {
    const rev = this.revs.get(id);
    if (rev === undefined) return null;
    const dead = this.tombstones.get(id);
    if (dead) return { ...dead };
    const item = this.items.find((i) => i.id === id);
    if (!item) return null;
    const { arrival: _a, createdAt, updatedAt, tags, collectionId, assetKeys, ...rest } = item;
    return {
      source: "",
      text: null,
      image: null,
      contentType: null,
      subType: null,
      files: null,
      sourceApp: null,
      richContent: null,
      ...rest,
      id,
      rev,
      deletedAt: null,
      ...(assetKeys ? { assetKeys } : {}),
      createdAt: ms(createdAt),
      updatedAt: ms(updatedAt ?? createdAt),
      tags: [...(tags ?? [])].sort(),
      collectionId: collectionId || "default",
    };
  }

  private collectionSnapshotOf(id: string): Snapshot | null {
    const rev = this.collectionRevs.get(id);
    if (rev === undefined) return null;
    const dead = this.collectionTombstones.get(id);
    if (dead) return { ...dead };
    const c = this.collections.find((x) => x.id === id);
    return c ? { ...c, id, rev, deletedAt: null } : null;
  }

  /** Stores a pulled copy when its revision is newer than the one held; answers the change it made. */
  private applyItem(snapshot: Snapshot): "upsert" | "delete" | null {
    const held = this.revs.get(snapshot.id);
    if (held !== undefined && held >= snapshot.rev) return null;
    if (snapshot.deletedAt !== null && snapshot.deletedAt !== undefined) {
      const existed = this.items.some((i) => i.id === snapshot.id);
      this.items = this.items.filter((i) => i.id !== snapshot.id);
      this.revs.set(snapshot.id, snapshot.rev);
      this.tombstones.set(snapshot.id, { id: snapshot.id, rev: snapshot.rev, deletedAt: snapshot.deletedAt });
      const pending = JSON.parse(this.syncState.get("pendingAssetCleanup") ?? "[]") as string[];
      if (!pending.includes(snapshot.id)) this.syncState.set("pendingAssetCleanup", JSON.stringify([...pending, snapshot.id]));
      return existed ? "delete" : null;
    }
    const { rev, deletedAt: _d, createdAt, updatedAt, collectionId, ...rest } = snapshot;
    const item: FakeItem = {
      ...rest,
      createdAt: iso(createdAt),
      updatedAt: iso(updatedAt ?? createdAt),
      collectionId: collectionId === "default" ? null : ((collectionId as string | null | undefined) ?? null),
    };
    const existing = this.items.find((i) => i.id === snapshot.id);
    if (existing) this.items = this.items.map((i) => (i.id === snapshot.id ? { ...item, arrival: i.arrival } : i));
    else this.items.unshift({ ...item, arrival: ++this.arrivals });
    this.tombstones.delete(snapshot.id);
    this.revs.set(snapshot.id, rev);
    return "upsert";
  }

  private applyCollection(snapshot: Snapshot): boolean {
    const held = this.collectionRevs.get(snapshot.id);
    if (held !== undefined && held >= snapshot.rev) return false;
    this.collectionRevs.set(snapshot.id, snapshot.rev);
    this.collections = this.collections.filter((c) => c.id !== snapshot.id);
    if (snapshot.deletedAt !== null && snapshot.deletedAt !== undefined) {
      this.collectionTombstones.set(snapshot.id, { id: snapshot.id, rev: snapshot.rev, deletedAt: snapshot.deletedAt });
    } else {
      const { rev: _r, deletedAt: _d, ...rest } = snapshot;
      this.collections.push(rest as unknown as FakeCollection);
      this.collectionTombstones.delete(snapshot.id);
    }
    return true;
  }

  /** Empties the history and the sync state; the rejected records stay when `preserveRecovery`. */
  resetSync(preserveRecovery: boolean): void {
    const ids = this.items.map((i) => i.id);
    this.items = [];
    this.collections = [];
    this.revs.clear();
    this.collectionRevs.clear();
    this.tombstones.clear();
    this.collectionTombstones.clear();
    this.syncState.clear();
    if (!preserveRecovery) this.rejected = [];
    if (ids.length > 0) this.announce({ kind: "reset" });
  }

  /** The nine sync commands, over this model; the native rules stay the real store's. */
  private syncScripts(): Record<string, (args: Record<string, unknown>) => Reply> {
    const knownKey = (key: unknown): key is string => typeof key === "string" && (SYNC_STATE_KEYS as readonly string[]).includes(key);
    return {
      items_sync_changes_since: (args) => {
        const limit = Number(args.limit);
        if (!Number.isInteger(limit) || limit < 1) return invalid("Invalid limit");
        const after = args.after ?? null;
        if (after !== null && (typeof after !== "string" || !REV.test(after))) return invalid("Invalid rev");
        const own = (rev: string) => deviceOf(rev) === this.deviceId && (after === null || rev > (after as string));
        const entries = [
          ...[...this.revs].filter(([, rev]) => own(rev)).map(([id, rev]) => ({ rev, kind: "item" as const, id })),
          ...[...this.collectionRevs].filter(([, rev]) => own(rev)).map(([id, rev]) => ({ rev, kind: "collection" as const, id })),
        ].sort((a, b) => (a.rev < b.rev ? -1 : a.rev > b.rev ? 1 : a.kind === b.kind ? 0 : a.kind === "item" ? -1 : 1));
        const kept = entries.slice(0, limit);
        const next = entries.length > limit ? kept.at(-1)!.rev : this.clock;
        const items = kept.filter((e) => e.kind === "item").flatMap((e) => this.snapshotOf(e.id) ?? []);
        const collections = kept.filter((e) => e.kind === "collection").flatMap((e) => this.collectionSnapshotOf(e.id) ?? []);
        return { value: { items, collections, next } };
      },
      items_sync_apply_remote: (args) => {
        const snapshots = args.snapshots as Snapshot[] | undefined;
        const collections = (args.collections ?? []) as Snapshot[];
        const removed = (args.removedCollections ?? []) as string[];
        if (!Array.isArray(snapshots) || !Array.isArray(collections) || !Array.isArray(removed)) return invalid("invalid");
        for (const r of [...snapshots, ...collections])
          if (typeof r?.id !== "string" || typeof r.rev !== "string" || !REV.test(r.rev)) return invalid("Invalid rev");
        const upserts: string[] = [];
        const deletes: string[] = [];
        let collectionsChanged = false;
        for (const c of collections) collectionsChanged = this.applyCollection(c) || collectionsChanged;
        for (const id of removed) {
          if (this.collections.some((c) => c.id === id)) collectionsChanged = true;
          this.collections = this.collections.filter((c) => c.id !== id);
        }
        for (const snapshot of snapshots) {
          const change = this.applyItem(snapshot);
          if (change === "upsert") upserts.push(snapshot.id);
          else if (change === "delete") deletes.push(snapshot.id);
        }
        if (collectionsChanged) this.announce({ kind: "reset" });
        else {
          this.emit("upsert", upserts);
          this.emit("delete", deletes);
        }
        return { value: null };
      },
      items_sync_get_state: (args) => (knownKey(args.key) ? { value: this.syncState.get(args.key) ?? null } : invalid("Invalid sync state key")),
      items_sync_set_state: (args) => {
        if (!knownKey(args.key)) return invalid("Invalid sync state key");
        if (args.value === null || args.value === undefined) this.syncState.delete(args.key);
        else this.syncState.set(args.key, String(args.value));
        return { value: null };
      },
      items_sync_set_asset_keys: (args) => {
        const item = this.items.find((i) => i.id === args.itemId);
        if (!item) return notFound();
        item.assetKeys = { ...(args.keys as Record<string, string>) };
        return { value: null };
      },
      items_sync_record_rejected: (args) => {
        const userId = this.syncState.get("boundUserId");
        const entries = args.entries as Omit<RejectedRecord, "userId">[];
        if (!userId) return invalid("No account is bound");
        if (entries.some((e) => e.reason === "stale_key")) return invalid("invalid args: stale_key is not recorded");
        for (const e of entries) {
          this.rejected = this.rejected.filter((r) => !(r.userId === userId && r.item.id === e.item.id));
          this.rejected.push({ userId, ...e });
        }
        return { value: null };
      },
      items_sync_list_rejected: () => ({ value: this.rejected.map((r) => ({ ...r })) }),
      items_sync_discard_rejected: (args) => {
        const ids = new Set(args.itemIds as string[]);
        const expected = (args.expectedUserId as string | null | undefined) ?? null;
        if (expected !== null && this.syncState.get("boundUserId") !== expected) return { value: null };
        this.rejected = this.rejected.filter((r) => !(ids.has(r.item.id) && (expected === null || r.userId === expected)));
        return { value: null };
      },
      items_sync_reset_all: (args) => {
        this.resetSync(args.preserveRecovery !== false);
        return { value: null };
      },
    };
  }
}

/** `count` copies "c0" (newest) … with texts "copy 0" …, one second apart. */
export function numberedItems(count: number, extra: (i: number) => Partial<FakeItem> = () => ({})): FakeItem[] {
  const base = Date.UTC(2026, 0, 1);
  return Array.from({ length: count }, (_, i) => ({
    id: `c${i}`,
    text: `copy ${i}`,
    contentType: "text",
    subType: null,
    createdAt: new Date(base - i * 1000).toISOString(),
    ...extra(i),
  }));
}
