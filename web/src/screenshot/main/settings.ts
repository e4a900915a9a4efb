// Which AI actions the screenshot overlay may offer, and the notice that
// explains them, from the host's capabilities, the product switches and the
// session's AI client.
import { useAtomValue } from "jotai";
import { useMemo } from "react";
import { AI_SWITCHES } from "../../ai/layer";
import { aiClientAtom } from "../../ai/state";
import type { Capabilities } from "../../desktop/capabilities";
import { ALL_SWITCHES_ON, itemActions, type ProductSwitches } from "../../history/actions/table";
import { historyCatalog } from "../../i18n/history";
import type { HistoryTranslate } from "../../i18n/history";
import { useTranslator } from "../../i18n/react";

export interface EditorSettings {
  canExtract: boolean;
  canDescribe: boolean;
  notice: string | null;
}

export interface SettingsInput {
  capabilities: Capabilities;
  switches?: ProductSwitches;
  /** The session has an AI client (the account's when signed in, else the device's). */
  hasAiClient: boolean;
  signedIn: boolean;
}

/** The switches the screenshot's AI actions read: the AI layer's, as the item actions read them. */
export const SCREENSHOT_SWITCHES: ProductSwitches = Object.freeze({
  ...ALL_SWITCHES_ON,
  ocr: AI_SWITCHES.ocr,
  describeImage: AI_SWITCHES.describe,
});

/** What an image copy without text would offer, by the item actions' availability rule. */
function imageActions(capabilities: Capabilities, switches: ProductSwitches, signedIn: boolean, hasAiClient: boolean) {
  const actions = itemActions({
    capabilities,
    switches,
    item: { hasText: false, hasImage: true, hasRichContent: false, canMoveToCollection: false },
    access: { canMutate: true, canMove: false },
    account: { signedIn, deviceItemAi: hasAiClient },
  });
  return { extract: actions.includes("ocr"), describe: actions.includes("describeImage") };
}

/**
 * Which screenshot AI actions the capabilities and the switches allow, leaving
 * the client and consent to the caller (the choice handler asks for consent).
 */
export function allowedScreenshotActions(capabilities: Capabilities, switches: ProductSwitches = SCREENSHOT_SWITCHES) {
  return imageActions(capabilities, switches, false, true);
}

/** The overlay's settings: what an image copy without text would offer, and why not. */
export function screenshotSettings(input: SettingsInput, t: HistoryTranslate): EditorSettings {
  const switches = input.switches ?? SCREENSHOT_SWITCHES;
  const allowed = imageActions(input.capabilities, switches, input.signedIn, input.hasAiClient);
  const canExtract = allowed.extract;
  const canDescribe = allowed.describe;
  let notice: string | null = null;
  if (!input.capabilities.aiActions || !input.hasAiClient) notice = t("screenshot.aiUnsupported");
  else if (!switches.ocr || !switches.describeImage) notice = t("screenshot.aiUnavailable");
  else if (canExtract || canDescribe) notice = t("ai.transient");
  return { canExtract, canDescribe, notice };
}

/** The overlay's settings, recomputed when the client, the switches or the capabilities change. */
export function useScreenshotSettings(
  capabilities: Capabilities,
  signedIn: boolean,
  switches: ProductSwitches = SCREENSHOT_SWITCHES,
): EditorSettings {
  const client = useAtomValue(aiClientAtom);
  const t = useTranslator(historyCatalog);
  return useMemo(
    () => screenshotSettings({ capabilities, switches, hasAiClient: client !== null, signedIn }, t),
    [capabilities, switches, client, signedIn, t],
  );
}
