// The collection scope of the history filter, and the rules that keep it
// sound: the Inbox at first show, back to the Inbox when the scoped collection
// is gone, and the scope set aside while a search runs.
import { useSetAtom } from "jotai";
import { useEffect, useMemo, useRef } from "react";
import { settleSearchScopeAtom } from "./search-scope";
import { DEFAULT_COLLECTION_ID, type Collection } from "../../model";
import { useItemFilter } from "../use-item-filter";
import { useCollectionsList } from "../use-collections";
import { useItemsChangeHub } from "../../store";

export interface CollectionScope {
  supported: boolean;
  isSearching: boolean;
  scopeIds: string[];
  selectedId: string;
  selectCollection(id: string): void;
  selectAll(): void;
  collections: Collection[];
}

export function useCollectionScope(): CollectionScope {
  const { filter, setCollections } = useItemFilter();
  const list = useCollectionsList();
  const scopeIds = useMemo(
    () => (filter.collections?.length ? filter.collections.map((c) => c.id) : filter.collection ? [filter.collection.id] : []),
    [filter.collection, filter.collections],
  );
  const isSearching = typeof filter.search === "string" && filter.search.length > 0;
  return {
    supported: list.supported,
    isSearching,
    scopeIds,
    selectedId: scopeIds.length === 1 ? scopeIds[0]! : DEFAULT_COLLECTION_ID,
    selectCollection: (id) => setCollections([id]),
    selectAll: () => setCollections([]),
    collections: list.collections,
  };
}

/**
 * The scope rules; mounted once per window. The Inbox start itself is the
 * store provider's: it seeds the filter before the first show.
 */
export function useCollectionScopeRules(): void {
  const { filter, setCollections } = useItemFilter();
  const list = useCollectionsList();
  const scope = useCollectionScope();
  const hub = useItemsChangeHub();
  const revalidateList = useRef(list.revalidate);
  revalidateList.current = list.revalidate;

  // A reset may come from another device's changes, collections included.
  useEffect(
    () =>
      hub.acquire("collections", {
        apply: (change) => (change.kind === "reset" ? { revalidate: "all" } : { revalidate: "none" }),
        refresh: async () => void (await revalidateList.current()),
      }),
    [hub],
  );

  useEffect(() => {
    if (!list.supported && scope.scopeIds.length > 0) setCollections([]);
  }, [list.supported, scope.scopeIds.length, setCollections]);

  const single = scope.scopeIds.length === 1 ? scope.scopeIds[0]! : null;
  useEffect(() => {
    if (!list.isReady || single === null || single === DEFAULT_COLLECTION_ID) return;
    if (!list.collections.some((c) => c.id === single)) setCollections([DEFAULT_COLLECTION_ID]);
  }, [list.isReady, list.collections, single, setCollections]);

  // Writes through the filter controls already follow the search-scope rule;
  // this catches one that set the filter directly.
  const settle = useSetAtom(settleSearchScopeAtom);
  const previous = useRef(filter);
  useEffect(() => {
    const prev = previous.current;
    previous.current = filter;
    if (prev !== filter) settle(prev);
  }, [filter, settle]);
}
