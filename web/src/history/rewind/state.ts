// What the rest of the window reads of a running rewind gesture.
import { atom } from "jotai";

/** True while the header handle is dragged sideways; the search field is disabled meanwhile. */
export const rewindHorizontalGestureAtom = atom(false);
