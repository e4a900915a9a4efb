// The history window's one filter, with the setters of the item model.
import { useAtom } from "jotai";
import { useMemo } from "react";
import {
  addSource,
  addTag,
  addType,
  canonicalFilter,
  removeFilterValue,
  scopeOf,
  setCollections,
  setRange,
  setSearch,
  type FilterSource,
  type FilterValue,
  type ItemsFilter,
} from "../model";
import { scopedFilterAtom } from "./collections/search-scope";

export interface ItemFilterControls {
  filter: ItemsFilter;
  setFilter(filter: ItemsFilter): void;
  setSearch(search: string): void;
  addTag(tag: string): void;
  addSource(source: Pick<FilterSource, "kind" | "id">): void;
  addType(type: string): void;
  setRange(range: ItemsFilter["range"] | null): void;
  setCollections(ids: readonly string[]): void;
  remove(value: FilterValue): void;
  /** Clear all: back to the collection scope alone. */
  reset(): void;
}

export function useItemFilter(): ItemFilterControls {
  const [filter, set] = useAtom(scopedFilterAtom);
  return useMemo(
    () => ({
      filter,
      setFilter: (next) => set(canonicalFilter(next)),
      setSearch: (search) => set((f) => setSearch(f, search)),
      addTag: (tag) => set((f) => addTag(f, tag)),
      addSource: (source) => set((f) => addSource(f, source)),
      addType: (type) => set((f) => addType(f, type)),
      setRange: (range) => set((f) => setRange(f, range)),
      setCollections: (ids) => set((f) => setCollections(f, ids)),
      remove: (value) => set((f) => removeFilterValue(f, value)),
      reset: () => set((f) => scopeOf(f)),
    }),
    [filter, set],
  );
}
