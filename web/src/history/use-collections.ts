// The collections list that the Move select and the rights rules read. The
// tabs add the writes on the same key.
import useSWR from "swr";
import type { Collection } from "../model";
import { useItemStore, useItemsScope } from "../store";

export type CollectionsStatus = "loading" | "ready" | "unavailable";

export interface CollectionsList {
  collections: Collection[];
  status: CollectionsStatus;
  supported: boolean;
  isReady: boolean;
  isLoading: boolean;
  revalidate(): Promise<unknown>;
}

export const collectionsKey = (scope: string) => ["collections", scope] as const;

export function useCollectionsList(): CollectionsList {
  const store = useItemStore();
  const scope = useItemsScope();
  const supported = typeof store.collections?.listCollections === "function";
  const swr = useSWR(supported ? collectionsKey(scope) : null, () => store.collections.listCollections(), {
    revalidateOnFocus: false,
    revalidateOnReconnect: false,
    shouldRetryOnError: false,
  });
  const status: CollectionsStatus = !supported || swr.error !== undefined ? "unavailable" : swr.data ? "ready" : "loading";
  return {
    collections: status === "ready" ? swr.data! : [],
    status,
    supported,
    isReady: status === "ready",
    isLoading: status === "loading",
    revalidate: () => swr.mutate(),
  };
}
