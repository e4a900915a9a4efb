// A small in-memory item store behind the fake host's item commands, so a
// flow needs no per-call scripts: pages of 16, totals, the filters the window
// sets, arrival marks, and the "items_changed" that each write announces.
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

export class FakeItemModel {
  /** Newest first. */
  private items: (FakeItem & { arrival: number })[] = [];
  collections: FakeCollection[] = [];
  /** When set, `items_list_collections` fails as the native side does without collection commands. */
  collectionsFail = false;
  private arrivals = 0;

  constructor(private readonly announce: (change: Change) => void) {}

  /** Seeds copies, given newest first, without announcing them. */
  seed(items: FakeItem[]): this {
    for (const item of [...items].reverse()) this.items.unshift({ ...item, arrival: ++this.arrivals });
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
        this.emit("upsert", [item.id]);
        return { value: null };
      },
      items_update: (args) => {
        const item = this.items.find((i) => i.id === args.itemId);
        if (!item) return notFound();
        item.text = String(args.text);
        item.updatedAt = new Date().toISOString();
        this.emit("upsert", [item.id]);
        return { value: null };
      },
      items_delete: (args) => {
        const ids = this.deleteIds((args.request ?? {}) as Parameters<FakeItemModel["deleteIds"]>[0]);
        const gone = new Set(ids);
        this.items = this.items.filter((i) => !gone.has(i.id));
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
          moved.push({ itemId: id, collectionId: from });
        }
        this.emit("touch", moved.map((m) => m.itemId));
        return { value: { moved } };
      },
      items_create_collection: (args) => {
        const request = args.request as FakeCollection & Record<string, unknown>;
        const created = { role: "owner", visibility: "private", ...request };
        this.collections = [...this.collections, created];
        return { value: created };
      },
      items_update_collection: (args) => {
        const c = this.collections.find((x) => x.id === args.id);
        if (!c) return notFound();
        Object.assign(c, args.settings as object);
        return { value: c };
      },
      items_rename_collection: (args) => {
        const c = this.collections.find((x) => x.id === args.id);
        if (!c) return notFound();
        c.name = String(args.name);
        return { value: c };
      },
      items_delete_collection: (args) => {
        this.collections = this.collections.filter((x) => x.id !== args.id);
        for (const item of this.items) if (item.collectionId === args.id) item.collectionId = null;
        return { value: null };
      },
      items_list_tags: () => ({ value: [...new Set(this.items.flatMap((i) => i.tags ?? []))] }),
      items_attach_tag: (args) => {
        const item = this.items.find((i) => i.id === args.itemId);
        if (!item) return notFound();
        const name = String(args.tagName);
        if (!item.tags?.includes(name)) item.tags = [...(item.tags ?? []), name];
        this.emit("upsert", [item.id]);
        return { value: null };
      },
      items_detach_tag: (args) => {
        const item = this.items.find((i) => i.id === args.itemId);
        if (!item) return notFound();
        item.tags = (item.tags ?? []).filter((t) => t !== args.tagName);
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
