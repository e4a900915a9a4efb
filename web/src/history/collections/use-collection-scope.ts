// The collection scope of the history filter, and the rules that keep it
// sound: the Inbox at first show, back to the Inbox when the scoped collection
// is gone, and the scope set aside while a search runs.
import { useEffect, useMemo, useRef } from "react";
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
  const remembered = useRef<string | null>(null);
  const wasSearching = useRef(scope.isSearching);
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

  useEffect(() => {
    const was = wasSearching.current;
    wasSearching.current = scope.isSearching;
    if (!was && scope.isSearching) {
      if (single !== null) {
        remembered.current = single;
        setCollections([]);
      } else remembered.current = null;
    } else if (was && !scope.isSearching) {
      const back = remembered.current;
      remembered.current = null;
      if (back !== null && scope.scopeIds.length === 0) setCollections([back]);
    } else if (scope.isSearching && scope.scopeIds.length > 0) {
      // Scoped again during the search: the remembered scope no longer applies.
      remembered.current = null;
    }
  }, [scope.isSearching, single, scope.scopeIds.length, setCollections, filter]);
}
