// The history list's state that capture persistence works on: the pending
// entries shown above the loaded pages, and the refetch of the "items" keys.
import { atom, useStore, type createStore } from "jotai";
import { useMemo } from "react";
import { useSWRConfig } from "swr";
import { useItemStore } from "../store";
import type { CreateItem, Item } from "../model/types";
import type { ItemListOperations } from "./persist";

/** New copies that the store has not answered for yet, newest first. */
export const pendingItemsAtom = atom<readonly Item[]>([]);

type JotaiStore = ReturnType<typeof createStore>;
type Mutate = (matcher: (key: unknown) => boolean) => Promise<unknown>;

/** Whether a cache key is one of the copies list's ("items", then its request). */
export const isItemsKey = (key: unknown): boolean => Array.isArray(key) && key[0] === "items";

export function createItemListOperations(options: {
  state: JotaiStore;
  createItem: (item: CreateItem) => Promise<unknown>;
  mutate: Mutate;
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
    refetchItems: () => options.mutate(isItemsKey),
  };
}

/** The list operations of this provider tree. */
export function useItemListOperations(): ItemListOperations {
  const state = useStore();
  const store = useItemStore();
  const { mutate } = useSWRConfig();
  return useMemo(
    () => createItemListOperations({ state, createItem: (item) => store.createItem(item), mutate: (matcher) => mutate(matcher) }),
    [state, store, mutate],
  );
}
