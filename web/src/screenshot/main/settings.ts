// Which AI actions the screenshot overlay may offer, and the notice that
// explains them, from the host's capabilities, the product switches and the
// session's AI client.
import { useAtomValue } from "jotai";
import { useMemo } from "react";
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

/** The overlay's settings: what an image copy without text would offer, and why not. */
export function screenshotSettings(input: SettingsInput, t: HistoryTranslate): EditorSettings {
  const switches = input.switches ?? ALL_SWITCHES_ON;
  const actions = itemActions({
    capabilities: input.capabilities,
    switches,
    item: { hasText: false, hasImage: true, hasRichContent: false, canMoveToCollection: false },
    access: { canMutate: true, canMove: false },
    account: { signedIn: input.signedIn, deviceItemAi: input.hasAiClient },
  });
  const canExtract = actions.includes("ocr");
  const canDescribe = actions.includes("describeImage");
  let notice: string | null = null;
  if (!input.capabilities.aiActions || !input.hasAiClient) notice = t("screenshot.aiUnsupported");
  else if (!switches.ocr || !switches.describeImage) notice = t("screenshot.aiUnavailable");
  else if (canExtract || canDescribe) notice = t("ai.transient");
  return { canExtract, canDescribe, notice };
}

/** The overlay's settings, recomputed when the client, the switches or the capabilities change. */
export function useScreenshotSettings(capabilities: Capabilities, signedIn: boolean, switches?: ProductSwitches): EditorSettings {
  const client = useAtomValue(aiClientAtom);
  const t = useTranslator(historyCatalog);
  return useMemo(
    () => screenshotSettings({ capabilities, switches, hasAiClient: client !== null, signedIn }, t),
    [capabilities, switches, client, signedIn, t],
  );
}
