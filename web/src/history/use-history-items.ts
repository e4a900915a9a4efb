// The history list: pages from the store adapter through the data cache,
// pending copies above them, the selection and the list's writes.
import { atom, useAtom, useAtomValue, useSetAtom } from "jotai";
import { useCallback, useEffect, useMemo, useRef } from "react";
import { useSWRConfig } from "swr";
import useSWRInfinite from "swr/infinite";
import { filterKey, isNarrowed, type CreateItem, type DeleteRequest, type Item, type ItemsFilter, type ItemsPage } from "../model";
import { deleteRequestOf, resetSelection, type Selection } from "../model/selection";
import { updateLoadedPages, useItemStore, useItemsChangeHub, useItemsScope, type ChangeHandler } from "../store";
import {
  allLoaded,
  concatPages,
  deleteAllFilter,
  deletesNothing,
  itemsPageKey,
  rankedOrder,
  rankedSearchText,
  setChecked,
  withPending,
  type ItemsKey,
  type RankedMemory,
} from "./list";
import {
  assistedResultsAtom,
  creatingAtom,
  deletingAtom,
  editingAtom,
  historyFilterAtom,
  listLoadingAtom,
  pendingItemsAtom,
  selectionAtom,
  userIdAtom,
} from "./state";
import { itemChanges } from "./filters/seams";

const SWR_OPTIONS = {
  revalidateFirstPage: false,
  keepPreviousData: true,
  revalidateOnFocus: false,
  revalidateOnReconnect: false,
  shouldRetryOnError: false,
} as const;

/** The order shown last time under a ranked search, one box per window. */
const rankedMemoryAtom = atom(() => ({ current: null as RankedMemory | null }));

export const isCountKey = (scope: string) => (key: unknown) => Array.isArray(key) && key[0] === "items/count" && key[1] === scope;
export const isHiddenArrivalsKey = (key: unknown) => Array.isArray(key) && key[0] === "items/hidden-arrivals";

function usePages() {
  const store = useItemStore();
  const scope = useItemsScope();
  const filter = useAtomValue(historyFilterAtom);
  const getKey = useCallback(
    (index: number, previous: ItemsPage | null) => itemsPageKey(index, previous, filter, scope),
    [filter, scope],
  );
  const swr = useSWRInfinite<ItemsPage, Error, typeof getKey>(
    getKey,
    (key: ItemsKey) => store.getItemsPage(key[1], JSON.parse(key[2]) as ItemsFilter),
    SWR_OPTIONS,
  );
  return { swr, filter, scope, store };
}

const idsOf = (request: DeleteRequest): string[] => [...(request.itemIds ?? []), ...(request.itemId ? [request.itemId] : [])];

export interface HistoryItems {
  items: Item[];
  isLoading: boolean;
  isFiltering: boolean;
  isError: boolean;
  isCreating: boolean;
  isDeleting: boolean;
  isEditing: boolean;
  createItem(item: CreateItem): Promise<Item>;
  addPendingItem(item: Item): void;
  removePendingItem(id: string): void;
  deleteItem(request: DeleteRequest): Promise<void>;
  editItem(edit: { itemId: string; text: string }): Promise<void>;
  deleteAllItems(): Promise<void>;
  deleteCheckedItems(): Promise<void>;
  setItemChecked(id: string, checked: boolean): void;
  checkAllItems(checked: boolean, ids?: readonly string[]): void;
  isAllItemsChecked: boolean;
  checkedItemIds: string[];
  excludedItemIds: string[];
  selection: Selection;
  loadedItemCount: number;
  allPagesLoaded: boolean;
  isLoadingMore: boolean;
  loadMoreItems(): void;
  refetchItems(): Promise<void>;
  patchLoadedItem(id: string, update: Partial<Item>): void;
  filter: ItemsFilter;
}

export function useHistoryItems(): HistoryItems {
  const { swr, filter, scope, store } = usePages();
  const { data, mutate, size, setSize, isValidating } = swr;
  const [pending, setPending] = useAtom(pendingItemsAtom);
  const [selection, setSelection] = useAtom(selectionAtom);
  const [isCreating, setCreating] = useAtom(creatingAtom);
  const [isDeleting, setDeleting] = useAtom(deletingAtom);
  const [isEditing, setEditing] = useAtom(editingAtom);
  const assisted = useAtomValue(assistedResultsAtom);
  const userId = useAtomValue(userIdAtom);
  const memory = useAtomValue(rankedMemoryAtom);

  const fetched = useMemo(() => concatPages(data), [data]);
  const allPagesLoaded = useMemo(() => allLoaded(data) && (data?.length ?? 0) >= size, [data, size]);
  const loadedItemCount = fetched.length;

  const items = useMemo(() => {
    const search = rankedSearchText(filter);
    if (search !== null && (store.rankedSearch || assisted.length > 0)) {
      const key = JSON.stringify([userId, filterKey(filter)]);
      const { items: ordered, memory: next } = rankedOrder(memory.current, key, fetched, assisted);
      memory.current = next;
      return ordered;
    }
    return withPending(pending, fetched, filter);
  }, [filter, store, assisted, userId, memory, fetched, pending]);

  // The latest values for callbacks that outlive a render.
  const now = useRef({ data, mutate, filter, scope, selection, loadedItemCount, allPagesLoaded });
  now.current = { data, mutate, filter, scope, selection, loadedItemCount, allPagesLoaded };

  const revalidatePagesWith = useCallback(async (ids: string[]) => {
    const { data: pages, mutate: m } = now.current;
    if (ids.length === 0 || !pages) {
      await m();
      return;
    }
    const wanted = new Set(ids);
    await m(pages, { revalidate: (page?: ItemsPage) => !!page && page.items.some((i) => wanted.has(i.id)) });
  }, []);

  const deleteItem = useCallback(
    async (request: DeleteRequest) => {
      if (deletesNothing(request)) return;
      const ids = idsOf(request);
      setDeleting(true);
      try {
        try {
          await store.deleteItems(request);
        } catch (error) {
          await revalidatePagesWith(ids).catch(() => undefined);
          throw error;
        }
        const gone = new Set(ids);
        setSelection((s) => ({ ...s, checked: s.checked.filter((id) => !gone.has(id)), excluded: s.excluded.filter((id) => !gone.has(id)) }));
        const pages = now.current.data;
        if (ids.length === 0 || !pages) {
          await now.current.mutate();
          return;
        }
        // Which pages held the copies is known only before they are taken out.
        const { filter: f, scope: sc } = now.current;
        const held = new Set<string>();
        pages.forEach((page, i) => {
          if (page.items.some((item) => gone.has(item.id))) held.add(JSON.stringify(itemsPageKey(i, i > 0 ? pages[i - 1]! : null, f, sc)));
        });
        const next = updateLoadedPages(pages, { kind: "delete", itemIds: ids }, {}).pages;
        await now.current.mutate(next, { revalidate: (_page?: ItemsPage, key?: unknown) => held.has(JSON.stringify(key)) });
      } finally {
        setDeleting(false);
      }
    },
    [store, setDeleting, setSelection, revalidatePagesWith],
  );

  const clearSelection = useCallback(() => setSelection(resetSelection()), [setSelection]);

  return {
    items,
    filter,
    isLoading: swr.isLoading && data === undefined,
    isFiltering: swr.isLoading && data !== undefined,
    isError: swr.error !== undefined,
    isCreating,
    isDeleting,
    isEditing,
    async createItem(item) {
      setCreating(true);
      try {
        const created = await store.createItem(item);
        await now.current.mutate();
        return created;
      } finally {
        setCreating(false);
      }
    },
    addPendingItem: (item) => setPending((list) => [item, ...list.filter((i) => i.id !== item.id)]),
    removePendingItem: (id) => setPending((list) => (list.some((i) => i.id === id) ? list.filter((i) => i.id !== id) : list)),
    deleteItem,
    async editItem({ itemId, text }) {
      setEditing(true);
      try {
        await store.updateItem({ itemId, text });
        const pages = now.current.data;
        if (pages) await now.current.mutate(patchPages(pages, itemId, { text }), { revalidate: false });
        await now.current.mutate();
      } finally {
        setEditing(false);
      }
    },
    async deleteAllItems() {
      await deleteItem({ filter: deleteAllFilter(now.current.filter) });
      clearSelection();
    },
    async deleteCheckedItems() {
      const request = deleteRequestOf(now.current.selection, now.current.filter);
      if (!request) return;
      // A failure keeps the selection, so that trying again deletes the same copies.
      await deleteItem(request);
      clearSelection();
    },
    setItemChecked(id, checked) {
      const { loadedItemCount: count, allPagesLoaded: all } = now.current;
      setSelection((s) => setChecked(s, id, checked, { count, all }));
    },
    checkAllItems(checked, ids) {
      if (ids) setSelection({ isAllChecked: false, checked: checked ? [...ids] : [], excluded: [] });
      else setSelection(resetSelection(checked));
    },
    isAllItemsChecked: selection.isAllChecked,
    checkedItemIds: selection.checked,
    excludedItemIds: selection.excluded,
    selection,
    loadedItemCount,
    allPagesLoaded,
    isLoadingMore: isValidating && data !== undefined && size > data.length,
    loadMoreItems() {
      if (now.current.allPagesLoaded || isValidating) return;
      void setSize((n) => n + 1);
    },
    async refetchItems() {
      await now.current.mutate();
    },
    patchLoadedItem(id, update) {
      const pages = now.current.data;
      if (pages) void now.current.mutate(patchPages(pages, id, update), { revalidate: false });
    },
  };
}

function patchPages(pages: ItemsPage[], id: string, update: Partial<Item>): ItemsPage[] {
  return pages.map((page) =>
    page.items.some((i) => i.id === id) ? { ...page, items: page.items.map((i) => (i.id === id ? { ...i, ...update } : i)) } : page,
  );
}

/**
 * What the list does on its own, once per window: the change handler, the
 * reset on a new key, the loading flag and the first-page mark.
 */
export function useHistoryListEffects(): void {
  const { swr, filter, scope } = usePages();
  const hub = useItemsChangeHub();
  const { mutate: globalMutate } = useSWRConfig();
  const setSelection = useSetAtom(selectionAtom);
  const setLoading = useSetAtom(listLoadingAtom);
  const key = `${scope}\u0000${filterKey(filter)}`;

  const now = useRef({ swr, filter });
  now.current = { swr, filter };

  useEffect(() => {
    const handler: ChangeHandler = {
      apply(change) {
        const { swr: list, filter: f } = now.current;
        itemChanges.emit(change);
        const pages = list.data ?? [];
        const { pages: next, result } = updateLoadedPages(pages, change, f);
        if (next !== pages) void list.mutate(next, { revalidate: false });
        if (change.kind !== "touch" || isNarrowed(f)) void globalMutate(isCountKey(scope));
        void globalMutate(isHiddenArrivalsKey);
        if (rankedSearchText(f) !== null && change.kind !== "delete") return { revalidate: "all" };
        return result;
      },
      async refresh(request) {
        const list = now.current.swr;
        if (request.all || !list.data) {
          await list.mutate();
          return;
        }
        const ids = request.ids;
        await list.mutate(list.data, { revalidate: (page?: ItemsPage) => !!page && page.items.some((i) => ids.has(i.id)) });
      },
    };
    return hub.acquire(key, handler);
  }, [hub, key, scope, globalMutate]);

  const firstKey = useRef<string | null>(null);
  useEffect(() => {
    if (firstKey.current === null) {
      firstKey.current = key;
      return;
    }
    if (firstKey.current === key) return;
    firstKey.current = key;
    setSelection(resetSelection());
    // A key seen before comes back with its old page count; start again from one page.
    if (now.current.swr.size !== 1) void now.current.swr.setSize(1);
  }, [key, setSelection]);

  const loading = swr.isLoading && swr.data === undefined;
  useEffect(() => setLoading(loading), [loading, setLoading]);
}
