// The history's checked copies. "All checked" selects every copy of the
// filter, loaded or not, minus the ones the user took out again.
import { itemsCatalog } from "../i18n/items";
import type { ItemsTranslate } from "../i18n/items";
import { canonicalFilter, isActive } from "./filter";
import type { DeleteRequest, ItemsFilter } from "./types";

export interface Selection {
  isAllChecked: boolean;
  checked: string[];
  excluded: string[];
}

export function resetSelection(all = false): Selection {
  return { isAllChecked: all, checked: [], excluded: [] };
}

const toggled = (ids: string[], id: string) => (ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id]);

/**
 * Toggles one copy. `total` is the number of copies the selection covers when
 * it is known and final; excluding that many leaves nothing selected.
 */
export function toggleSelection(selection: Selection, id: string, total?: number | null): Selection {
  if (!selection.isAllChecked) return { ...selection, checked: toggled(selection.checked, id) };
  const excluded = toggled(selection.excluded, id);
  if (typeof total === "number" && total > 0 && excluded.length >= total) return resetSelection();
  return { ...selection, excluded };
}

/**
 * The delete request of a selection, or null when nothing is selected. An
 * all-checked selection under any filter (a collection scope included) is
 * sent with that filter, so it deletes inside the scope only; "*" stands for
 * the empty filter alone.
 */
export function deleteRequestOf(selection: Selection, filter: ItemsFilter): DeleteRequest | null {
  if (selection.isAllChecked) {
    return { filter: isActive(filter) ? canonicalFilter(filter) : { search: "*" }, excludedItemIds: [...selection.excluded] };
  }
  return selection.checked.length > 0 ? { itemIds: [...selection.checked] } : null;
}

export type ShownCount =
  | { kind: "count"; count: number }
  | { kind: "allMatching"; message: string }
  | { kind: "loading" };

export type SelectionTotal = { state: "ready"; total: number } | { state: "unavailable" } | { state: "loading" };

export function shownCount(
  selection: Selection,
  total: SelectionTotal,
  t: ItemsTranslate = itemsCatalog.translator(),
): ShownCount {
  if (!selection.isAllChecked) return { kind: "count", count: selection.checked.length };
  if (total.state === "ready") return { kind: "count", count: Math.max(0, total.total - selection.excluded.length) };
  if (total.state === "unavailable") return { kind: "allMatching", message: t("totals.allMatching") };
  return { kind: "loading" };
}
