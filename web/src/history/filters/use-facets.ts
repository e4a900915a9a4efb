// The facet lists of the picker and the menu's counts, over the store's
// filter options, cached per dimension, collection, search and cursor.
import { useEffect, useMemo } from "react";
import useSWRInfinite from "swr/infinite";
import { collectionIds, type ItemsFilter } from "../../model";
import { useItemStore, useItemsScope, type FilterOption, type FilterOptionsPage } from "../../store";
import { itemChanges } from "./seams";

export type FacetDimension = "tags" | "sources" | "types";
export type FacetStatus = "idle" | "loading" | "unavailable" | "ready";

type FacetKey = readonly ["items/filter-options", FacetDimension, string | null, string, number, string | null, string, string];

const OPTIONS = {
  revalidateFirstPage: false,
  revalidateOnFocus: false,
  revalidateOnReconnect: false,
  shouldRetryOnError: false,
} as const;

export const isFacetKey = (key: unknown) => Array.isArray(key) && key[0] === "items/filter-options";

/** Only a filter scoped to exactly one collection narrows the facet lists. */
export function facetCollection(filter: ItemsFilter): string | null {
  const ids = collectionIds(filter);
  return ids.length === 1 ? ids[0]! : null;
}

export interface FacetList {
  options: FilterOption[];
  selected: FilterOption[];
  totalOptions: number | null;
  status: FacetStatus;
  loadMore(): void;
}

export function useFacetList(
  dimension: FacetDimension,
  options: { enabled: boolean; filter: ItemsFilter; search?: string; selected?: readonly string[]; firstPageOnly?: boolean },
): FacetList {
  const store = useItemStore();
  const scope = useItemsScope();
  const collection = facetCollection(options.filter);
  const search = options.search ?? "";
  const selectedJson = options.selected ? JSON.stringify(options.selected) : "";
  const getKey = (index: number, previous: FilterOptionsPage | null): FacetKey | null => {
    if (!options.enabled) return null;
    if (index > 0 && (!previous || !previous.nextCursor || options.firstPageOnly)) return null;
    return ["items/filter-options", dimension, collection, search, index, index === 0 ? null : previous!.nextCursor, scope, selectedJson];
  };
  const swr = useSWRInfinite<FilterOptionsPage, Error, typeof getKey>(
    getKey,
    (key: FacetKey) =>
      store.getFilterOptions({
        dimension: key[1],
        ...(key[2] !== null ? { collection: key[2] } : {}),
        ...(key[3] ? { search: key[3] } : {}),
        ...(key[5] ? { cursor: key[5] } : {}),
        ...(key[7] ? { selected: JSON.parse(key[7]) as string[] } : {}),
      }),
    OPTIONS,
  );
  const { data, error, isValidating, size, setSize, mutate } = swr;
  // Counts follow every item change, touches included.
  useEffect(() => (options.enabled ? itemChanges.subscribe(() => void mutate()) : undefined), [options.enabled, mutate]);
  const merged = useMemo(() => {
    const seen = new Set<string>();
    const out: FilterOption[] = [];
    for (const page of data ?? []) {
      for (const o of page?.options ?? []) {
        if (seen.has(o.id)) continue;
        seen.add(o.id);
        out.push(o);
      }
    }
    return out;
  }, [data]);
  const status: FacetStatus = !options.enabled ? "idle" : error !== undefined ? "unavailable" : data === undefined ? "loading" : "ready";
  const last = data?.[data.length - 1];
  return {
    options: merged,
    selected: data?.[0]?.selected ?? [],
    totalOptions: data?.[0]?.totalOptions ?? null,
    status,
    loadMore: () => {
      if (!isValidating && last?.nextCursor && !options.firstPageOnly && (data?.length ?? 0) >= size) void setSize(size + 1);
    },
  };
}

