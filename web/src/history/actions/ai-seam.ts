// What the menu needs of the AI side: whether AI may run, the consent dialog
// and the action runner. The AI client supplies it; until then it is inert.
import { createContext, useContext } from "react";
import type { Item } from "../../model";
import type { TranslateLanguage } from "./languages";

export type AiItemAction = "rephrase" | "ocr" | "describeImage" | "translate";

export interface AiActionsSeam {
  /** A device AI client exists. */
  deviceItemAi: boolean;
  consentGranted: boolean;
  /** Opens the consent dialog. */
  requestConsent(): void;
  run(action: AiItemAction, item: Item, options?: { lang?: TranslateLanguage }): void;
}

export const INERT_AI: AiActionsSeam = {
  deviceItemAi: true,
  consentGranted: false,
  requestConsent: () => undefined,
  run: () => undefined,
};

export const AiActionsContext = createContext<AiActionsSeam>(INERT_AI);
export const useAiActions = (): AiActionsSeam => useContext(AiActionsContext);
