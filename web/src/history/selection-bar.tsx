// The bar over the feed while copies are selected: count, select all, a place
// for Chat, Move and Delete.
import { useAtomValue, useSetAtom } from "jotai";
import { useRef, type ReactNode } from "react";
import { useSWRConfig } from "swr";
import { historyCatalog } from "../i18n/history";
import { uikitCatalog } from "../i18n/uikit";
import { useTranslator } from "../i18n/react";
import { DEFAULT_COLLECTION_ID, type Item } from "../model";
import { notices } from "../ui/notices";
import { useItemStore, useItemsScope } from "../store";
import { canMutate, isSelected, rankedSearchText, sameSelection, selectionCount, writableCollections, type Rights } from "./list";
import { MoveRefused, runBulkMove } from "./move";
import { deleteDialogOpenAtom, pendingItemsAtom, selectionAtom } from "./state";
import { collectionsKey } from "./use-collections";
import type { HistoryItems } from "./use-history-items";

/** Whether Delete may show: every selected copy can be changed (all-checked: once every page is loaded). */
export function canDeleteSelection(list: Pick<HistoryItems, "selection" | "items" | "allPagesLoaded">, rights: Rights): boolean {
  const { selection } = list;
  if (selection.isAllChecked) {
    if (!list.allPagesLoaded) return false;
    return list.items.filter((i) => isSelected(selection, i.id)).every((i) => canMutate(i, rights));
  }
  const byId = new Map(list.items.map((i) => [i.id, i] as const));
  return selection.checked.every((id) => {
    const item = byId.get(id);
    return item !== undefined && canMutate(item, rights);
  });
}

export interface SelectionBarProps {
  list: HistoryItems;
  rights: Rights;
  collectionsSupported: boolean;
  /** The AI chat fills this place. */
  chat?: ReactNode;
}

export function useBulkMove(list: HistoryItems, rights: Rights) {
  const t = useTranslator(historyCatalog);
  const store = useItemStore();
  const scope = useItemsScope();
  const pending = useAtomValue(pendingItemsAtom);
  const setSelection = useSetAtom(selectionAtom);
  const { mutate } = useSWRConfig();
  const running = useRef(false);
  return async (targetId: string) => {
    // One move at a time; a second choice while one runs is ignored.
    if (running.current) return;
    running.current = true;
    const started = list.selection;
    try {
      await runBulkMove({
        store,
        selection: started,
        filter: list.filter,
        shown: list.items,
        pendingIds: new Set(pending.map((p: Item) => p.id)),
        rights,
        targetId,
      });
      setSelection((now) => (sameSelection(now, started) ? { isAllChecked: false, checked: [], excluded: [] } : now));
    } catch (error) {
      if (error instanceof MoveRefused) notices.error(t(error.reason === "pending" ? "collections.movePending" : "collections.moveNotAllowed"));
      else notices.error(t("collections.moveFailed"));
    } finally {
      running.current = false;
      await Promise.allSettled([list.refetchItems(), mutate(collectionsKey(scope))]);
    }
  };
}

export function SelectionBar(props: SelectionBarProps) {
  const { list, rights } = props;
  const t = useTranslator(historyCatalog);
  const u = useTranslator(uikitCatalog);
  const openDelete = useSetAtom(deleteDialogOpenAtom);
  const move = useBulkMove(list, rights);
  const { selection } = list;
  const ranked = rankedSearchText(list.filter) !== null;
  const { count, capped } = selectionCount(selection, list.loadedItemCount, list.allPagesLoaded);

  const shownIds = list.items.map((i) => i.id);
  const everyShownChecked = shownIds.length > 0 && shownIds.every((id) => isSelected(selection, id));
  const checked = ranked ? !selection.isAllChecked && everyShownChecked : selection.isAllChecked && selection.excluded.length === 0;
  const some = selection.isAllChecked || selection.checked.length > 0;
  const indeterminate = some && !checked;

  return (
    <div role="toolbar" aria-label={u("itemCount", { count, capped })} className="flex items-center gap-2 border-b border-base-300 bg-base-100 px-2 py-1" data-selection-bar="">
      <input
        type="checkbox"
        className="checkbox checkbox-sm"
        aria-label={u("multiselect.selectAll")}
        checked={checked}
        ref={(el) => {
          if (el) el.indeterminate = indeterminate;
        }}
        onChange={(e) => {
          const on = e.currentTarget.checked;
          if (ranked) list.checkAllItems(on, shownIds);
          else list.checkAllItems(on);
        }}
      />
      <span className="text-sm tabular-nums" data-selection-count="">
        {u("itemCount", { count, capped })}
      </span>
      <div className="flex-1" />
      {props.chat}
      {props.collectionsSupported && (
        <select
          className="select select-sm w-40"
          aria-label={t("collections.moveTo")}
          value=""
          onChange={(e) => {
            const target = e.currentTarget.value;
            if (target) void move(target);
          }}
        >
          <option value="" disabled>
            {t("collections.moveTo")}
          </option>
          <option value={DEFAULT_COLLECTION_ID}>{t("collections.default")}</option>
          {writableCollections(rights).map((c) => (
            <option key={c.id} value={c.id}>
              {c.name}
            </option>
          ))}
        </select>
      )}
      {canDeleteSelection(list, rights) && (
        <button type="button" className="btn btn-sm btn-error" onClick={() => openDelete(true)}>
          {u("multiselect.delete")}
        </button>
      )}
    </div>
  );
}
