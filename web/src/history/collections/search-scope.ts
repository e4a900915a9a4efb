// A search runs over every collection: starting one sets a single scope aside,
// and ending it brings that scope back unless something was scoped meanwhile.
// Applied in the same write as the search change, so no request goes out
// with the search and the old scope together.
import { atom, type SetStateAction } from "jotai";
import { canonicalFilter, type ItemsFilter } from "../../model";
import { historyFilterAtom } from "../../store";

const searching = (f: ItemsFilter) => typeof f.search === "string" && f.search.length > 0;
const scopeIds = (f: ItemsFilter) => (f.collections?.length ? f.collections.map((c) => c.id) : f.collection ? [f.collection.id] : []);
const unscoped = (f: ItemsFilter): ItemsFilter => {
  const { collection: _c, collections: _cs, ...rest } = f;
  return rest;
};

export function searchScope(prev: ItemsFilter, next: ItemsFilter, remembered: string | null): { filter: ItemsFilter; remembered: string | null } {
  const was = searching(prev);
  const is = searching(next);
  const ids = scopeIds(next);
  if (!was && is) {
    if (ids.length === 1) return { filter: canonicalFilter(unscoped(next)), remembered: ids[0]! };
    return { filter: next, remembered: null };
  }
  if (was && !is) {
    if (remembered !== null && ids.length === 0) return { filter: canonicalFilter({ ...next, collection: { id: remembered } }), remembered: null };
    return { filter: next, remembered: null };
  }
  if (is && ids.length > 0) return { filter: next, remembered: null };
  return { filter: next, remembered };
}

const rememberedScopeAtom = atom<string | null>(null);
/** The last filter that went through the rule, so a settle can tell it apart. */
const lastRuledAtom = atom<ItemsFilter | null>(null);

/** The history filter, written through the search-scope rule. */
export const scopedFilterAtom = atom(
  (get) => get(historyFilterAtom),
  (get, set, update: SetStateAction<ItemsFilter>) => {
    const prev = get(historyFilterAtom);
    const next = typeof update === "function" ? update(prev) : update;
    const out = searchScope(prev, next, get(rememberedScopeAtom));
    set(rememberedScopeAtom, out.remembered);
    set(lastRuledAtom, out.filter);
    set(historyFilterAtom, out.filter);
  },
);

/** Applies the rule to a write that bypassed it (the filter set directly). */
export const settleSearchScopeAtom = atom(null, (get, set, prev: ItemsFilter) => {
  const now = get(historyFilterAtom);
  if (now === get(lastRuledAtom)) return;
  const out = searchScope(prev, now, get(rememberedScopeAtom));
  set(rememberedScopeAtom, out.remembered);
  set(lastRuledAtom, out.filter);
  if (out.filter !== now) set(historyFilterAtom, out.filter);
});
