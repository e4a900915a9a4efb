// Window-wide tag state: the new-tag dialog and the copies being tagged now
// (this dialog and AI enrichment both add to the list).
import { atom } from "jotai";

export const NEW_TAG_DIALOG_ID = "new-tag-dialog";

export const newTagDialogOpenAtom = atom(false);
export const newTagTargetAtom = atom<string | null>(null);
export const taggingItemIdsAtom = atom<readonly string[]>([]);

/** Adds or removes one id; an id added twice is listed once. */
export const setTaggingAtom = atom(null, (get, set, update: { id: string; on: boolean }) => {
  const ids = get(taggingItemIdsAtom);
  if (update.on) {
    if (!ids.includes(update.id)) set(taggingItemIdsAtom, [...ids, update.id]);
  } else if (ids.includes(update.id)) set(taggingItemIdsAtom, ids.filter((x) => x !== update.id));
});
