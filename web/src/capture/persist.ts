// The road of one capture into the history: classify it, move its files into
// the new copy's folder, show it at once as a pending entry and store it.
import { checkAdoption, type AdoptSource } from "../assets/local";
import type { ClipboardAssets } from "../assets/clipboard-assets";
import { classifyCapture } from "../model/classify";
import { newId as defaultNewId } from "../model/ids";
import { checkSourceApp, observedItemSource } from "../model/source";
import type { CreateItem, Item, RichClipboardContent, SourceApp } from "../model/types";
import { isAssetId } from "../lib/item";
import { clipboardCatalog } from "../i18n/clipboard";
import { notices as defaultNotices, type Notices } from "../ui/notices";
import type { Enrich } from "../app/focused-editor";

export const ASSETS_UNAVAILABLE = "Clipboard assets are unavailable locally";
export const DROPPED_IMAGE_UNAVAILABLE = "Dropped image capture is unavailable locally";

export interface CapturedFileEntry {
  name: string;
  mimeType: string | null;
  byteLength: number;
  assetId: string;
}

/** A capture: the "copyCreated" payload, or the result of a drop. */
export interface CapturedClipboard {
  text?: string | null;
  image?: string | null;
  richContent?: RichClipboardContent | null;
  captureId?: string | null;
  localAssets?: Record<string, string> | null;
  files?: CapturedFileEntry[] | null;
  sourceApp?: SourceApp | null;
}

/** The history list's operations that a save relies on. */
export interface ItemListOperations {
  addPendingItem(item: Item): void;
  removePendingItem(id: string): void;
  createItem(item: CreateItem): Promise<unknown>;
  refetchItems(): Promise<unknown> | void;
}

export type CaptureAssets = Pick<ClipboardAssets, "adoptAsset" | "releaseCapture" | "deleteItemAssets">;

export interface SaveContext {
  /** The items scope ("local-device" on the desktop), or null when there is none. */
  scope: string | null;
  list: ItemListOperations;
  assets: CaptureAssets;
  notices?: Notices;
  newId?: () => string;
  now?: () => Date;
}

const HTTP_URL = /^https?:\/\//i;
const t = clipboardCatalog.translator();

/** Saves one capture as the copy `copyId`; true when the store accepted it. */
export async function captureClipboardItem(copyId: string, capture: CapturedClipboard, context: SaveContext): Promise<boolean> {
  const { scope, list, assets } = context;
  const notify = context.notices ?? defaultNotices;
  const newId = context.newId ?? defaultNewId;
  if (scope === null) return false;

  const files = capture.files && capture.files.length > 0 ? capture.files : null;
  const rich = capture.richContent ?? null;
  const assetCount = (rich?.assets?.length ?? 0) + (files?.length ?? 0);
  const checked = checkSourceApp(capture.sourceApp ?? null);
  const sourceApp = checked.ok ? checked.sourceApp : null;
  const itemSource = observedItemSource(sourceApp);
  const kind = classifyCapture({ text: capture.text ?? null, image: capture.image ?? null, richContent: rich, fileCount: files?.length ?? 0 });
  const captureId = capture.captureId ?? null;
  const localAssets = Object.entries(capture.localAssets ?? {});

  let pendingAdded = false;
  let touchedFiles = false;
  let released = false;
  try {
    if (assetCount > 0 && (captureId === null || localAssets.length === 0)) throw new Error(ASSETS_UNAVAILABLE);

    // Every id and name is checked before the first file moves, so a hostile
    // entry late in the list cannot leave the earlier ones half adopted.
    const adoptions: { assetId: string; source: AdoptSource }[] = [];
    let image = capture.image ?? null;
    if (image && !rich && !HTTP_URL.test(image)) {
      let source: AdoptSource | null = null;
      if (isAssetId(image)) {
        if (captureId === null) throw new Error(DROPPED_IMAGE_UNAVAILABLE);
        source = { captureId, fileName: image };
      } else {
        const fileName = image.slice(Math.max(image.lastIndexOf("/"), image.lastIndexOf("\\")) + 1);
        if (fileName !== "") source = { captureId: null, fileName };
      }
      if (source) {
        const assetId = newId();
        adoptions.push({ assetId, source });
        image = `asset:${assetId}`;
      }
    }
    const fromCapture = captureId !== null && localAssets.length > 0;
    if (fromCapture) for (const [assetId, fileName] of localAssets) adoptions.push({ assetId, source: { captureId, fileName } });
    for (const { assetId, source } of adoptions) checkAdoption(copyId, assetId, source);

    for (const { assetId, source } of adoptions) {
      touchedFiles = true;
      await assets.adoptAsset(copyId, assetId, source);
    }
    // A dropped image lives in a capture folder too; it is consumed like any other.
    if (captureId !== null && adoptions.some((a) => a.source.captureId === captureId)) {
      try {
        await assets.releaseCapture(captureId);
        released = true;
      } catch (error) {
        console.error("Copy saved, but the capture could not be released:", error);
      }
    }

    const now = (context.now?.() ?? new Date()).toISOString();
    const pending: Item = {
      id: copyId,
      userId: scope,
      source: "clipboard",
      text: capture.text ?? null,
      image,
      richContent: rich,
      createdAt: now,
      updatedAt: now,
      derivationKind: null,
      sourceItemId: null,
      sourceLanguage: null,
      targetLanguage: null,
      contributorEmail: null,
      contentType: kind.type,
      subType: kind.type === null ? null : kind.subType,
      sourceApp,
      itemSource,
      files,
    };
    list.addPendingItem(pending);
    pendingAdded = true;
    const create: CreateItem = {
      id: copyId,
      source: "clipboard",
      ...(capture.text != null ? { text: capture.text } : {}),
      ...(image !== null ? { image } : {}),
      ...(rich ? { richContent: rich } : {}),
      contentType: kind.type,
      subType: kind.type === null ? null : kind.subType,
      ...(sourceApp ? { sourceApp } : {}),
      ...(itemSource ? { itemSource } : {}),
      ...(files ? { files } : {}),
    };
    await list.createItem(create);
  } catch (error) {
    if (pendingAdded) list.removePendingItem(copyId);
    console.error("Failed to save copy:", error);
    notify.error(t("capture.saveFailed"));
    if (touchedFiles) await removeUnsaved(copyId, released ? null : captureId, assets);
    return false;
  }
  try {
    await list.refetchItems();
  } catch (error) {
    console.error("Items refresh failed:", error);
  }
  list.removePendingItem(copyId);
  return true;
}

/** The folder of a copy that was never stored holds only what this save adopted. */
async function removeUnsaved(copyId: string, captureId: string | null, assets: CaptureAssets): Promise<void> {
  try {
    await assets.deleteItemAssets(copyId);
    if (captureId !== null) await assets.releaseCapture(captureId);
  } catch (error) {
    console.error("Could not remove the files of an unsaved copy:", error);
  }
}

export interface CaptureHandlerOptions {
  /** Capture allowed: the setting is on and the user has entered the app or signed in. */
  allowed: () => boolean;
  sourceAttribution: () => boolean;
  scope: () => string | null;
  save: () => Omit<SaveContext, "scope">;
  enrich?: () => Enrich;
}

const isEmpty = (c: CapturedClipboard) => !c.text && !c.image && !c.richContent && !(c.files && c.files.length > 0);

/** What the capture subscriber does with each capture. */
export function createCaptureHandler(options: CaptureHandlerOptions): (capture: CapturedClipboard) => Promise<void> {
  return async (capture) => {
    try {
      const scope = options.scope();
      const context = options.save();
      if (!options.allowed() || scope === null || isEmpty(capture)) {
        // Nobody else consumes a capture folder; left here it would keep the copied content for ever.
        const captureId = capture.captureId;
        if (typeof captureId === "string" && isAssetId(captureId)) {
          await context.assets.releaseCapture(captureId).catch((error: unknown) => {
            console.error("Could not release an ignored capture:", error);
          });
        }
        return;
      }
      const input: CapturedClipboard = options.sourceAttribution() ? capture : { ...capture, sourceApp: null };
      const copyId = (context.newId ?? defaultNewId)();
      const enrich = options.enrich?.();
      const kind = classifyCapture({
        text: input.text ?? null,
        image: input.image ?? null,
        richContent: input.richContent ?? null,
        fileCount: input.files?.length ?? 0,
      });
      const saved = await captureClipboardItem(copyId, input, { ...context, scope });
      if (!saved) return;
      if (enrich) await enrich({ id: copyId, text: input.text ?? null } as Item, { classify: kind.type === null });
      await context.list.refetchItems();
    } catch (error) {
      console.error("Failed to persist clipboard copy:", error);
    }
  };
}
