// What the main window does with the overlay's choice: crop the held pixels,
// burn in the markup, then save, extract or describe, with a placeholder card
// while it runs. The overlay only chooses; every copy is made here.
import { statusOf } from "../../ai/client";
import { base64Of } from "../../ai/images";
import type { Enrich } from "../../app/focused-editor";
import type { LocalAssets } from "../../assets/local";
import type { PendingScreenshot } from "../../history/state";
import type { HistoryTranslate } from "../../i18n/history";
import type { Item } from "../../lib/item";
import type { CreateItem } from "../../model";
import type { Markup } from "../model/annotations";
import type { Crop } from "../model/geometry";
import { checkMarkup } from "./markup-schema";

/** The largest screenshot PNG that is saved. */
export const MAX_SCREENSHOT_BYTES = 8_388_608;
const TOO_LARGE = "Selection too large to save";

export interface ScreenshotPort {
  crop(rect: Crop): Promise<ArrayBuffer>;
  endCapture(options?: { keepPixels?: boolean }): Promise<unknown>;
}

export interface ChoiceDeps {
  screenshot: ScreenshotPort;
  local: Pick<LocalAssets, "put" | "deleteItem">;
  createItem(item: CreateItem): Promise<Item>;
  getItem(itemId: string): Promise<Item>;
  /** The host's clipboard copy, or null when the host cannot copy. */
  copy: ((item: Item) => Promise<unknown>) | null;
  /** The AI state of the session, read when a choice arrives. */
  ai(): {
    hasClient: boolean;
    ocr: boolean;
    describeImage: boolean;
    consentGranted: boolean;
    run(kind: "ocr" | "describe-image", body: unknown, signal: AbortSignal): Promise<unknown>;
    refreshConsent(): Promise<boolean>;
  };
  openConsent(): void;
  /** Aborted when the signed-in user or the consent state changes. */
  signal(): AbortSignal;
  /** The prepared enrichment; classification is never asked for a screenshot. */
  enrichment(): Enrich | null;
  newId(): string;
  renderMarkup(png: Uint8Array, markup: Markup): Promise<Uint8Array>;
  pending: { add(entry: PendingScreenshot): void; remove(id: string): void };
  toast: { success(message: string): void; warning(message: string): void; error(message: string): void };
  t: HistoryTranslate;
}

export interface EditorChoice {
  action: "save" | "extract" | "describe";
  crop: Crop;
  markup: unknown;
}

class Aborted extends Error {}

function parseChoice(value: unknown): EditorChoice | null {
  const choice = value as Partial<EditorChoice> | null;
  if (!choice || (choice.action !== "save" && choice.action !== "extract" && choice.action !== "describe")) return null;
  const crop = choice.crop as Partial<Crop> | undefined;
  if (!crop || ![crop.sx, crop.sy, crop.width, crop.height].every((n) => typeof n === "number" && Number.isFinite(n))) return null;
  return { action: choice.action, crop: crop as Crop, markup: choice.markup ?? null };
}

const answerText = (answer: unknown): string => {
  const text = (answer as { text?: unknown } | null)?.text;
  if (typeof text !== "string") throw new Error("The AI answer has no text");
  return text;
};

export function createChoiceHandler(deps: ChoiceDeps) {
  const { t } = deps;

  async function endEarly(): Promise<void> {
    await deps.screenshot.endCapture({ keepPixels: false }).catch((error) => console.error("Failed to close the screenshot overlay:", error));
  }

  /** Stores the PNG as a new image copy; a failed create leaves no assets behind. */
  async function saveImage(id: string, png: Uint8Array): Promise<Item> {
    if (png.byteLength > MAX_SCREENSHOT_BYTES) throw new Error(TOO_LARGE);
    const assetId = deps.newId();
    await deps.local.put(id, assetId, new Blob([png as BlobPart], { type: "image/png" }));
    try {
      return await deps.createItem({ id, source: "manual", image: `asset:${assetId}`, contentType: "image", subType: "screenshot" });
    } catch (error) {
      await deps.local.deleteItem(id).catch(() => undefined);
      throw error;
    }
  }

  return async function handle(value: unknown): Promise<void> {
    const choice = parseChoice(value);
    if (!choice) {
      console.error("Failed to run the screenshot action:", new Error("Malformed screenshot choice"));
      await endEarly();
      return;
    }
    const { action } = choice;
    const ai = deps.ai();
    if (action !== "save") {
      const on = action === "extract" ? ai.ocr : ai.describeImage;
      if (!on || !ai.hasClient || !ai.consentGranted) {
        await endEarly();
        if (on && ai.hasClient && !ai.consentGranted) deps.openConsent();
        return;
      }
    }
    const signal = deps.signal();
    const check = () => {
      if (signal.aborted) throw new Aborted();
    };
    const id = deps.newId();
    const enrich = action === "save" ? deps.enrichment() : null;
    deps.pending.add({ id, kind: action });
    let imageSaved = false;
    try {
      const ended = deps.screenshot.endCapture({ keepPixels: true }).catch((error) => console.error("Failed to close the screenshot overlay:", error));
      const cropped = new Uint8Array(await deps.screenshot.crop(choice.crop));
      await ended;
      const markup = checkMarkup(choice.markup);
      const png = markup ? await deps.renderMarkup(cropped, markup) : cropped;
      check();
      if (action === "save") {
        const copy = await saveImage(id, png);
        imageSaved = true;
        let copied: boolean | null = null;
        if (deps.copy) {
          try {
            await deps.copy(await deps.getItem(copy.id));
            copied = true;
          } catch (error) {
            console.error("Failed to copy the screenshot:", error);
            copied = false;
          }
        }
        if (copied === true) deps.toast.success(t("screenshot.savedCopied"));
        else if (copied === false) deps.toast.warning(t("screenshot.copyFailed"));
        else deps.toast.success(t("screenshot.saved"));
        if (enrich) {
          await enrich(copy, { classify: false }).catch((error) => console.error("Failed to refresh the enriched screenshot:", error));
        }
        return;
      }
      if (action === "extract") {
        check();
        const answer = await ai.run("ocr", { image: base64Of(png) }, signal);
        check();
        await deps.createItem({ id, source: "manual", text: answerText(answer), contentType: null, subType: null });
        deps.toast.success(t("screenshot.extracted"));
        return;
      }
      const image = await saveImage(id, png);
      imageSaved = true;
      check();
      const answer = await ai.run("describe-image", { image: base64Of(png) }, signal);
      check();
      await deps.createItem({
        id: deps.newId(),
        source: "manual",
        text: answerText(answer),
        derivationKind: "image_description",
        sourceItemId: image.id,
        contentType: null,
        subType: null,
      } as CreateItem);
      deps.toast.success(t("screenshot.described"));
    } catch (error) {
      if (error instanceof Aborted || signal.aborted) return;
      console.error("Failed to run the screenshot action:", error);
      if (action === "describe" && imageSaved) {
        deps.toast.error(t("screenshot.describeFailedSaved"));
        return;
      }
      if (action !== "save" && statusOf(error) === 403) {
        const still = await ai.refreshConsent().catch(() => false);
        if (!still) {
          deps.openConsent();
          return;
        }
      }
      if (error instanceof Error && error.message === TOO_LARGE) {
        deps.toast.error(t("screenshot.tooLarge"));
        return;
      }
      deps.toast.error(t(action === "save" ? "screenshot.saveFailed" : action === "extract" ? "screenshot.extractFailed" : "screenshot.describeFailed"));
    } finally {
      deps.pending.remove(id);
    }
  };
}
