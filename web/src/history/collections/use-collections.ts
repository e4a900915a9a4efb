// The collections list with its writes; every write revalidates the list and
// what is keyed on it.
import { useCallback, useMemo } from "react";
import { useSWRConfig } from "swr";
import type { Collection, CollectionColor, CollectionIcon } from "../../model";
import { newId } from "../../model";
import { useItemStore, useItemsScope } from "../../store";
import { useCollectionsList, type CollectionsList } from "../use-collections";
import { isCountKey } from "../use-history-items";
import { useRefetchItemLists } from "../../capture/list";

export interface Collections extends CollectionsList {
  create(name: string, color?: CollectionColor, icon?: CollectionIcon): Promise<Collection>;
  rename(id: string, name: string): Promise<Collection>;
  remove(id: string): Promise<void>;
  move(itemId: string, collectionId: string): Promise<void>;
}

export function useCollections(): Collections {
  const list = useCollectionsList();
  const store = useItemStore();
  const scope = useItemsScope();
  const { mutate } = useSWRConfig();
  const refetchItems = useRefetchItemLists();
  const listRevalidate = list.revalidate;

  const revalidate = useCallback(async () => {
    await Promise.all([listRevalidate(), mutate(isCountKey(scope)), refetchItems()]);
  }, [listRevalidate, mutate, refetchItems, scope]);

  const after = useCallback(
    async <T,>(run: () => Promise<T>): Promise<T> => {
      try {
        return await run();
      } finally {
        await revalidate().catch((error: unknown) => console.error("Could not refresh collections:", error));
      }
    },
    [revalidate],
  );

  return useMemo(
    () => ({
      ...list,
      revalidate,
      create: (name, color = "blue", icon = "folder") =>
        after(() => store.collections.createCollection({ id: newId(), name: name.trim(), color, icon, visibility: "private" })),
      rename: (id, name) => after(() => store.collections.renameCollection(id, name.trim())),
      remove: (id) => after(() => store.collections.deleteCollection(id)),
      move: (itemId, collectionId) => after(async () => void (await store.collections.moveItems({ collectionId, itemIds: [itemId] }))),
    }),
    [list, revalidate, after, store],
  );
}
