// The history list's shared state: atoms, so that the feed, the selection bar,
// the delete dialog and the cards all see the same values.
import { atom } from "jotai";
import { resetSelection, type Selection } from "../model/selection";
import type { Item } from "../model";

export { pendingItemsAtom } from "../capture/list";
export { historyFilterAtom } from "../store";

export const selectionAtom = atom<Selection>(resetSelection());
/** True only while the first page of a new key loads with nothing to show. */
export const listLoadingAtom = atom(false);
export const creatingAtom = atom(false);
export const deletingAtom = atom(false);
export const editingAtom = atom(false);
/** Results of the assisted search; its issue fills them, empty until then. */
export const assistedResultsAtom = atom<readonly Item[]>([]);
/** The signed-in user's id; the account session fills it. */
export const userIdAtom = atom<string | null>(null);
/** The page-wide delete confirmation; the layout mounts it. */
export const deleteDialogOpenAtom = atom(false);
/** The "Create an item" dialog; the title bar's new-item button opens it. */
export const createDialogOpenAtom = atom(false);
/** Pending screenshot actions; the screenshot flow fills them. */
export interface PendingScreenshot {
  id: string;
  kind: "save" | "extract" | "describe";
}
export const pendingScreenshotsAtom = atom<readonly PendingScreenshot[]>([]);
