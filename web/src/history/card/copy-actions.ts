// Picking a card: paste it, copy it, or say why this host can do neither.
// The rest of the copy actions (menu, drags, saving) build on this object.
import { useMemo } from "react";
import { toast } from "sonner";
import { useTandrillApp } from "../../app/providers";
import type { ClipboardAssets } from "../../assets/clipboard-assets";
import type { DesktopHost } from "../../desktop/host";
import { clipboardCatalog } from "../../i18n/clipboard";
import { historyCatalog } from "../../i18n/history";
import type { ClipboardTranslate } from "../../i18n/clipboard";
import type { HistoryTranslate } from "../../i18n/history";
import { localAssetRef } from "../../lib/item";
import type { Item } from "../../model";
import { copyNotice } from "./copy-notice";
import type { ActivationMode } from "./types";

export interface CopyNotices {
  success(message: string): void;
  warning(message: string): void;
  error(message: string): void;
}

export const sonnerNotices: CopyNotices = {
  success: (message) => void toast.success(message),
  warning: (message) => void toast.warning(message),
  error: (message) => void toast.error(message),
};

type ClipboardHost = Pick<DesktopHost, "capabilities" | "capabilityNotices"> & {
  clipboard: Pick<DesktopHost["clipboard"], "paste" | "copy"> & { resolvesImageReferences: boolean };
};

export function activationModeOf(host: Pick<DesktopHost, "capabilities">): ActivationMode {
  if (host.capabilities.paste) return "paste";
  if (host.capabilities.copy) return "copy";
  return null;
}

export interface CopyActionsDeps {
  host: ClipboardHost;
  assets: Pick<ClipboardAssets, "readAsset">;
  notices?: CopyNotices;
  history?: HistoryTranslate;
  clipboard?: ClipboardTranslate;
}

export interface CopyActions {
  activationMode: ActivationMode;
  /** Picks a copy; resolves once the host has answered (failures are shown and logged, never thrown). */
  select(item: Item): Promise<void>;
  /** Reads a local image before a write; false (after telling the user) when it cannot be read. */
  imageReadable(item: Item): Promise<boolean>;
}

export function createCopyActions(deps: CopyActionsDeps): CopyActions {
  const { host, assets } = deps;
  const notices = deps.notices ?? sonnerNotices;
  const th = deps.history ?? historyCatalog.translator();
  const tc = deps.clipboard ?? clipboardCatalog.translator();
  const activationMode = activationModeOf(host);

  // A local image must be readable before anything is written, so that a
  // copy never lands on the clipboard without the image it shows.
  async function imageReadable(item: Item): Promise<boolean> {
    if (host.clipboard.resolvesImageReferences) return true;
    const assetId = localAssetRef(item.image);
    if (assetId === null) return true;
    try {
      if (await assets.readAsset(item.id, assetId)) return true;
    } catch (error) {
      console.error("Clipboard image could not be read:", error);
    }
    notices.error(th("toast.imageLoadFailed"));
    return false;
  }

  async function select(item: Item): Promise<void> {
    try {
      if (activationMode === null) {
        const notice = host.capabilityNotices?.copy;
        if (notice) notices.error(notice.message);
        return;
      }
      if (!(await imageReadable(item))) return;
      if (activationMode === "paste") {
        await host.clipboard.paste(item);
        return;
      }
      const result = await host.clipboard.copy(item);
      const kept = (result as { keptFormats?: unknown }).keptFormats;
      const notice = copyNotice(
        {
          missingTypes: result?.missingTypes ?? [],
          ...(Array.isArray(kept) ? { keptFormats: kept.filter((k): k is string => typeof k === "string") } : {}),
          canCopyOriginal: host.capabilities.copyOriginalFormats,
          pasteFallback: host.capabilityNotices?.paste?.fallback ?? null,
        },
        tc,
      );
      if (notice.tone === "success") notices.success(notice.message);
      else notices.warning(notice.message);
    } catch (error) {
      console.error("Clipboard selection failed:", error);
    }
  }

  return { activationMode, select, imageReadable };
}

/** The window's copy actions over the app's host and assets. */
export function useCopyActions(notices?: CopyNotices): CopyActions {
  const app = useTandrillApp();
  return useMemo(
    () => createCopyActions({ host: app.host, assets: app.assets, ...(notices ? { notices } : {}) }),
    [app.host, app.assets, notices],
  );
}
