// The program's version as the shell reports it; the start-up hook fills it
// once, and the settings window's About block reads it.
import { atom } from "jotai";

export const appVersionAtom = atom<string | null>(null);
