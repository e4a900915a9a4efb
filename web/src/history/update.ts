// The update notice's input: the update check that the updates work supplies.
// None runs until then.
import { atom } from "jotai";

export interface AvailableUpdate {
  required: boolean;
  message?: string | null;
}

/** Resolves to the available update, or null when the app is current. */
export type UpdateCheck = () => Promise<AvailableUpdate | null>;

export const updateCheckAtom = atom<UpdateCheck | null>(null);
export const UPDATE_INTERVAL_MS = 300_000;
