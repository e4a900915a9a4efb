// Page-wide AI state, in atoms so that the menu, the cards, the selection bar
// and the layout's dialogs see the same values.
import { atom } from "jotai";
import { INERT_AI_RUNNER, type AiActionRunner } from "./runner";
import type { AiClient } from "./client";

export const AI_CONSENT_DIALOG_ID = "ai-consent-dialog";
export const CHAT_DIALOG_ID = "chat-dialog";

export const aiConsentDialogOpenAtom = atom(false);
export const chatDialogOpenAtom = atom(false);
/** The runner of the current session; inert until the layout's AI layer mounts. */
export const aiRunnerAtom = atom<AiActionRunner>(INERT_AI_RUNNER);

/** What the assisted search and other features need of AI. */
export interface AiAccess {
  available: boolean;
  consentGranted: boolean;
  userId: string | null;
  run(kind: string, body: unknown, signal?: AbortSignal): Promise<unknown>;
  refreshConsent(): Promise<boolean>;
}
export const INERT_AI_ACCESS: AiAccess = Object.freeze({
  available: false,
  consentGranted: false,
  userId: null,
  run: () => Promise.reject(new Error("AI is unavailable")),
  refreshConsent: async () => false,
});
export const aiAccessAtom = atom<AiAccess>(INERT_AI_ACCESS);
/** The client of the current session, for the chat dialog. */
export const aiClientAtom = atom<AiClient | null>(null);
