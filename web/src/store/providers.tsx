import { atom } from "jotai";
import { useHydrateAtoms } from "jotai/utils";
import { createContext, useContext, useMemo, type ReactNode } from "react";
import { DEFAULT_COLLECTION_ID, type ItemsFilter } from "../model";
import { ChangeHub } from "./changes";
import type { ChangeFeed, ItemStore, TagStore } from "./types";

export type ItemsScope = "local-device";

/** The history window's one filter. A store with collections starts it on the Inbox. */
export const historyFilterAtom = atom<ItemsFilter>({});

interface ItemStoreValue {
  store: ItemStore;
  scope: ItemsScope;
  hub: ChangeHub;
}

const ItemStoreContext = createContext<ItemStoreValue | null>(null);
const TagStoreContext = createContext<TagStore | null>(null);

export function ItemStoreProvider(props: { store: ItemStore; sync: ChangeFeed; scope: ItemsScope; children: ReactNode }) {
  const hub = useMemo(() => new ChangeHub(props.sync), [props.sync]);
  const value = useMemo(() => ({ store: props.store, scope: props.scope, hub }), [props.store, props.scope, hub]);
  const initial = useMemo(
    () => new Map(props.store.collections ? [[historyFilterAtom, { collection: { id: DEFAULT_COLLECTION_ID } }]] : []),
    [props.store],
  );
  useHydrateAtoms(initial);
  return <ItemStoreContext.Provider value={value}>{props.children}</ItemStoreContext.Provider>;
}

function useItemStoreValue(hook: string): ItemStoreValue {
  const value = useContext(ItemStoreContext);
  if (!value) throw new Error(`${hook} must be used inside ItemStoreProvider`);
  return value;
}

export function useItemStore(): ItemStore {
  return useItemStoreValue("useItemStore").store;
}

export function useItemsScope(): ItemsScope {
  return useItemStoreValue("useItemsScope").scope;
}

/** The hub through which the lists of this tree share change subscriptions. */
export function useItemsChangeHub(): ChangeHub {
  return useItemStoreValue("useItemsChangeHub").hub;
}

export function TagStoreProvider(props: { tags: TagStore; children: ReactNode }) {
  return <TagStoreContext.Provider value={props.tags}>{props.children}</TagStoreContext.Provider>;
}

export function useTagStore(): TagStore {
  const tags = useContext(TagStoreContext);
  if (!tags) throw new Error("useTagStore must be used inside TagStoreProvider");
  return tags;
}
