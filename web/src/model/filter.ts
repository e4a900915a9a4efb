// One normal form of the history filter, so that two filters that select the
// same copies give the same cache key, the same comparison and the same request.
import { DEFAULT_COLLECTION_ID, ITEM_TYPES, type FilterSource, type ItemsFilter } from "./types";

const byCodeUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

export const sourceKey = (source: Pick<FilterSource, "kind" | "id">) => `${source.kind}:${source.id}`;

/** The source of a key; only application and origin sources are written this way. */
export function parseSourceKey(key: string): { kind: "app" | "origin"; id: string } | null {
  const at = key.indexOf(":");
  if (at < 0) return null;
  const kind = key.slice(0, at);
  if (kind !== "app" && kind !== "origin") return null;
  return { kind, id: key.slice(at + 1) };
}

function canonicalIds(ids: Iterable<string>): string[] {
  return [...new Set(ids)].sort(byCodeUnits);
}

export function canonicalFilter(filter: ItemsFilter | null | undefined): ItemsFilter {
  const f = filter ?? {};
  const out: ItemsFilter = {};
  if (typeof f.search === "string" && f.search.length > 0) out.search = f.search;
  const tags = canonicalIds(f.tags ?? []);
  if (tags.length > 0) out.tags = tags;
  const sources = new Map<string, { kind: string; id: string }>();
  for (const s of f.sources ?? []) {
    const key = sourceKey(s);
    if (!sources.has(key)) sources.set(key, { kind: s.kind, id: s.id });
  }
  if (sources.size > 0) out.sources = [...sources].sort(([a], [b]) => byCodeUnits(a, b)).map(([, s]) => s);
  const types = ITEM_TYPES.filter((t) => f.types?.includes(t));
  if (types.length > 0) out.types = [...types];
  const since = f.range?.since ?? undefined;
  const before = f.range?.before ?? undefined;
  if (since !== undefined || before !== undefined) {
    out.range = {};
    if (since !== undefined) out.range.since = since;
    if (before !== undefined) out.range.before = before;
  }
  if (f.collection) {
    out.collection = { id: f.collection.id };
  }
  const collections = canonicalIds((f.collections ?? []).map((c) => c.id));
  if (!f.collection && collections.length === 1) out.collection = { id: collections[0]! };
  else if (collections.length >= 2) out.collections = collections.map((id) => ({ id }));
  return out;
}

/** The collection part of a filter alone: what Clear all keeps. */
export function scopeOf(filter: ItemsFilter | null | undefined): ItemsFilter {
  const f = filter ?? {};
  if (f.collections && f.collections.length > 0) return canonicalFilter({ collections: f.collections });
  if (f.collection) return canonicalFilter({ collection: f.collection });
  return {};
}

/** Whether the filter selects anything less than every copy; a collection scope counts. */
export function isActive(filter: ItemsFilter | null | undefined): boolean {
  return Object.keys(canonicalFilter(filter)).length > 0;
}

export function filterKey(filter: ItemsFilter | null | undefined): string {
  return JSON.stringify(canonicalFilter(filter));
}

export function isDefaultOnly(filter: ItemsFilter | null | undefined): boolean {
  return filterKey(filter) === JSON.stringify({ collection: { id: DEFAULT_COLLECTION_ID } });
}

/** Whether the user narrowed the filter beyond its collection scope: what the page shows as filtering. */
export function isNarrowed(filter: ItemsFilter | null | undefined): boolean {
  return filterKey(filter) !== filterKey(scopeOf(filter));
}

export function collectionIds(filter: ItemsFilter | null | undefined): string[] {
  const f = canonicalFilter(filter);
  if (f.collections) return f.collections.map((c) => c.id);
  return f.collection ? [f.collection.id] : [];
}

export function setSearch(filter: ItemsFilter, search: string): ItemsFilter {
  return canonicalFilter({ ...filter, search });
}

export function addTag(filter: ItemsFilter, tag: string): ItemsFilter {
  return canonicalFilter({ ...filter, tags: [...(filter.tags ?? []), tag] });
}

export function addSource(filter: ItemsFilter, source: Pick<FilterSource, "kind" | "id">): ItemsFilter {
  return canonicalFilter({ ...filter, sources: [...(filter.sources ?? []), { kind: source.kind, id: source.id }] });
}

export function addType(filter: ItemsFilter, type: string): ItemsFilter {
  return canonicalFilter({ ...filter, types: [...(filter.types ?? []), type] });
}

export function setRange(filter: ItemsFilter, range: ItemsFilter["range"] | null): ItemsFilter {
  const { range: _old, ...rest } = filter;
  return canonicalFilter(range ? { ...rest, range } : rest);
}

export function setCollections(filter: ItemsFilter, ids: readonly string[]): ItemsFilter {
  const { collection: _one, collections: _many, ...rest } = filter;
  return canonicalFilter({ ...rest, collections: ids.map((id) => ({ id })) });
}

export type FilterValue =
  | { dimension: "search" }
  | { dimension: "range" }
  | { dimension: "collection"; id?: string }
  | { dimension: "tags"; value: string }
  | { dimension: "sources"; value: Pick<FilterSource, "kind" | "id"> }
  | { dimension: "types"; value: string };

export function removeFilterValue(filter: ItemsFilter, remove: FilterValue): ItemsFilter {
  const f = canonicalFilter(filter);
  switch (remove.dimension) {
    case "search": {
      const { search: _s, ...rest } = f;
      return rest;
    }
    case "range": {
      const { range: _r, ...rest } = f;
      return rest;
    }
    case "collection": {
      const keep = remove.id === undefined ? [] : collectionIds(f).filter((id) => id !== remove.id);
      return setCollections(f, keep);
    }
    case "tags":
      return canonicalFilter({ ...f, tags: (f.tags ?? []).filter((t) => t !== remove.value) });
    case "sources": {
      const key = sourceKey(remove.value);
      return canonicalFilter({ ...f, sources: (f.sources ?? []).filter((s) => sourceKey(s) !== key) });
    }
    case "types":
      return canonicalFilter({ ...f, types: (f.types ?? []).filter((t) => t !== remove.value) });
  }
}
