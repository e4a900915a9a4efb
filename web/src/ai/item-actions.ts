// Runs the AI item actions (rephrase, translate, text from images, image
// descriptions): one run per action and copy, tied to the session's scope so
// that a sign-in, sign-out or consent change drops what is still running.
import type { Item } from "../lib/item";
import type { CreateItem } from "../model";
import { statusOf, type AiClient } from "./client";
import { IMAGE_TOO_LARGE, MAX_AI_IMAGE_BYTES, base64Of, imageAssetIds, readAiImage, type ReadAsset } from "./images";
import type { AiItemAction, RunningAiAction, TranslateLanguage } from "./runner";

export const AI_FAILED = "That request could not be completed. Try again.";
export const NO_TEXT_DETECTED = "No text detected";

const DERIVATION: Readonly<Record<AiItemAction, string>> = {
  rephrase: "rephrased",
  translate: "translated_text",
  ocr: "ocr_extracted",
  describe: "image_description",
};

export interface ItemActionDeps {
  client(): AiClient | null;
  /** The user id (or "device"), a colon and the consent flag. */
  scope(): string;
  consentGranted(): boolean;
  enabled(action: AiItemAction): boolean;
  openConsent(): void;
  refreshConsent(): Promise<boolean>;
  getItem(itemId: string, signal?: AbortSignal): Promise<Item>;
  createItem(item: CreateItem, signal?: AbortSignal): Promise<Item>;
  readAsset: ReadAsset;
  newId(): string;
  hostKind: string;
  analytics(event: string, properties: Record<string, unknown>): void;
  onRunningChange(running: readonly RunningAiAction[]): void;
  onCreated(result: Item, source: Item): void;
  onError(message: string): void;
}

class NoText extends Error {}

const answerText = (answer: unknown): string => {
  const text = (answer as { text?: unknown } | null)?.text;
  if (typeof text !== "string") throw new Error(AI_FAILED);
  return text;
};

export function createAiItemActions(deps: ItemActionDeps) {
  const runs = new Map<string, { action: AiItemAction; itemId: string; controller: AbortController; scope: string }>();
  const publish = () => deps.onRunningChange([...runs.values()].map(({ itemId, action }) => ({ itemId, action })));

  async function imagesText(client: AiClient, item: Item, action: "ocr" | "describe", signal: AbortSignal): Promise<string> {
    const texts: string[] = [];
    for (const assetId of imageAssetIds(item)) {
      const image = await readAiImage(deps.readAsset, item.id, assetId);
      if (!image) continue;
      if (image.bytes.length > MAX_AI_IMAGE_BYTES) throw new Error(IMAGE_TOO_LARGE);
      try {
        const answer = await client.run(action === "ocr" ? "ocr" : "describe-image", { image: base64Of(image.bytes) }, signal);
        texts.push(answerText(answer));
      } catch (error) {
        if (action === "ocr" && statusOf(error) === 422) continue;
        throw error;
      }
    }
    const joined = texts.filter((t) => t.trim()).join("\n\n");
    if (!joined) throw new NoText(NO_TEXT_DETECTED);
    return joined;
  }

  async function run(action: AiItemAction, itemId: string, client: AiClient, signal: AbortSignal, lang?: TranslateLanguage) {
    const source = await deps.getItem(itemId, signal);
    const text = typeof source.text === "string" ? source.text : "";
    let answer: string;
    if (action === "rephrase") answer = answerText(await client.run("rephrase", { text }, signal));
    else if (action === "translate") answer = answerText(await client.run("translate", { text, lang }, signal));
    else answer = await imagesText(client, source, action, signal);
    if (signal.aborted) return;
    const created = await deps.createItem(
      {
        id: deps.newId(),
        source: "manual",
        text: answer,
        sourceApp: (source.sourceApp as string | null | undefined) ?? null,
        derivationKind: DERIVATION[action],
        sourceItemId: source.id,
        targetLanguage: action === "translate" ? (lang?.code ?? null) : null,
        contentType: null,
        subType: null,
      } as CreateItem,
      signal,
    );
    if (signal.aborted) return;
    deps.analytics("ai_action_completed", { action, host: deps.hostKind });
    deps.onCreated(created, source);
  }

  return {
    isRunning: (action: AiItemAction, itemId: string) => runs.has(`${action}:${itemId}`),
    start(action: AiItemAction, itemId: string, options: { lang?: TranslateLanguage } = {}): void {
      const client = deps.client();
      if (!deps.enabled(action) || !client) return;
      if (!deps.consentGranted()) {
        deps.openConsent();
        return;
      }
      const key = `${action}:${itemId}`;
      if (runs.has(key)) return;
      const controller = new AbortController();
      runs.set(key, { action, itemId, controller, scope: deps.scope() });
      publish();
      deps.analytics("ai_action_started", { action, host: deps.hostKind });
      void run(action, itemId, client, controller.signal, options.lang)
        .catch(async (error: unknown) => {
          if (controller.signal.aborted) return;
          const forbidden = statusOf(error) === 403;
          deps.analytics("ai_action_failed", { action, host: deps.hostKind, reason: forbidden ? "consent_denied" : "request_failed" });
          if (forbidden) {
            const still = await deps.refreshConsent().catch(() => false);
            if (controller.signal.aborted) return;
            if (!still) {
              deps.openConsent();
              return;
            }
          }
          const message = error instanceof Error && error.message ? error.message : AI_FAILED;
          deps.onError(message);
        })
        .finally(() => {
          if (runs.get(key)?.controller === controller) {
            runs.delete(key);
            publish();
          }
        });
    },
    /** Aborts the runs of any other scope; call when the scope may have changed. */
    syncScope(): void {
      const now = deps.scope();
      let changed = false;
      for (const [key, r] of runs) {
        if (r.scope === now) continue;
        r.controller.abort();
        runs.delete(key);
        changed = true;
      }
      if (changed) publish();
    },
    abortAll(): void {
      for (const r of runs.values()) r.controller.abort();
      runs.clear();
      publish();
    },
  };
}
