// The history list's state that capture persistence works on: the pending
// entries shown above the loaded pages, and the refetch of the "items" keys.
import { atom, useStore, type createStore } from "jotai";
import { useCallback, useMemo } from "react";
import { useSWRConfig } from "swr";
import { useItemStore, useItemsChangeHub } from "../store";
import type { CreateItem, Item } from "../model/types";
import type { ItemListOperations } from "./persist";

/** New copies that the store has not answered for yet, newest first. */
export const pendingItemsAtom = atom<readonly Item[]>([]);

type JotaiStore = ReturnType<typeof createStore>;

/** Whether a cache key is one of the copies list's ("items", then its request). */
export const isItemsKey = (key: unknown): boolean => Array.isArray(key) && key[0] === "items";

/**
 * Reloads the copies lists on screen and every other cached copies key. SWR's
 * filtered mutate passes over paged lists, and a list does not reload its
 * first page on a plain revalidation, so only the list's own mutate reloads
 * it: each list has a handler in the change hub that calls it.
 */
export function useRefetchItemLists(): () => Promise<void> {
  const { mutate } = useSWRConfig();
  const hub = useItemsChangeHub();
  return useCallback(async () => {
    await Promise.all([mutate(isItemsKey), hub.refreshAll()]);
  }, [mutate, hub]);
}

export function createItemListOperations(options: {
  state: JotaiStore;
  createItem: (item: CreateItem) => Promise<unknown>;
  refetch: () => Promise<unknown>;
}): ItemListOperations {
  const { state } = options;
  return {
    addPendingItem(item) {
      state.set(pendingItemsAtom, (list) => [item, ...list.filter((i) => i.id !== item.id)]);
    },
    removePendingItem(id) {
      state.set(pendingItemsAtom, (list) => (list.some((i) => i.id === id) ? list.filter((i) => i.id !== id) : list));
    },
    createItem: (item) => options.createItem(item),
    refetchItems: () => options.refetch(),
  };
}

/** The list operations of this provider tree. */
export function useItemListOperations(): ItemListOperations {
  const state = useStore();
  const store = useItemStore();
  const refetch = useRefetchItemLists();
  return useMemo(
    () => createItemListOperations({ state, createItem: (item) => store.createItem(item), refetch }),
    [state, store, refetch],
  );
}
