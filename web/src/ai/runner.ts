// The item-action runner's face for the action menu: which AI actions a card
// offers, whether consent is in place, and starting one. The menu builds
// against this interface; `INERT_AI_RUNNER` stands in where no AI client exists.

import type { HistoryKey, HistoryTranslate } from "../i18n/history";

export type AiItemAction = "rephrase" | "translate" | "ocr" | "describe";

/** A translate picker entry: the language code and its flag. */
export interface TranslateLanguage {
  flag: string;
  code: string;
}

export interface RunningAiAction {
  itemId: string;
  action: AiItemAction;
}

export interface AiActionRunner {
  /** An AI client exists on this host for the current session. */
  readonly available: boolean;
  /** AI consent is granted for the current user or installation. */
  readonly consentGranted: boolean;
  /** Starts `action` on the copy; without consent it opens the consent dialog instead. */
  start(action: AiItemAction, itemId: string, options?: { lang?: TranslateLanguage }): void;
  /** Opens the consent dialog ("Allow AI features"). */
  requestConsent(): void;
  isRunning(action: AiItemAction, itemId: string): boolean;
  /** The runs the cards show as status lines. */
  readonly running: readonly RunningAiAction[];
}

export const INERT_AI_RUNNER: AiActionRunner = Object.freeze({
  available: false,
  consentGranted: false,
  start: () => undefined,
  requestConsent: () => undefined,
  isRunning: () => false,
  running: [],
});

/** The card status key of a running action; several of one card are joined with a space. */
export const AI_STATUS_KEY: Readonly<Record<AiItemAction, HistoryKey>> = Object.freeze({
  rephrase: "ai.status.rephrase",
  translate: "ai.status.translate",
  ocr: "ai.status.ocr",
  describe: "ai.status.describe",
});

/** The card's status line for `itemId`: the status of each action running on it, or "" when none runs. */
export function aiStatusText(
  running: readonly RunningAiAction[],
  itemId: string,
  t: HistoryTranslate,
): string {
  return running
    .filter((r) => r.itemId === itemId)
    .map((r) => t(AI_STATUS_KEY[r.action]))
    .join(" ");
}
