// The copy actions of the menu and of a card drag, on top of picking a card.
import { useMemo } from "react";
import { useTandrillApp } from "../../app/providers";
import type { ClipboardAssets } from "../../assets/clipboard-assets";
import type { AnalyticsClient, ClipboardWriteResult } from "../../desktop/host";
import type { Capabilities, CapabilityNotices } from "../../desktop/capabilities";
import { clipboardCatalog } from "../../i18n/clipboard";
import type { ClipboardTranslate } from "../../i18n/clipboard";
import type { HistoryTranslate } from "../../i18n/history";
import { historyCatalog } from "../../i18n/history";
import { localAssetRef, type ReplayMode } from "../../lib/item";
import type { Item } from "../../model";
import type { ItemStore } from "../../store";
import { messageOf } from "../../desktop/errors";
import { sanitizeRichHtml } from "../../ui/sanitize";
import { createCopyActions, sonnerNotices, type CopyNotices } from "../card/copy-actions";
import { copyNotice, formatNameOf } from "../card/copy-notice";
import { displayText } from "../card/labels";
import { imageSource } from "../preview/image-source";

type Analytics = Pick<AnalyticsClient, "track">;

export interface ClipboardPorts {
  resolvesImageReferences: boolean;
  paste(item: Item, mode?: ReplayMode): Promise<ClipboardWriteResult>;
  copy(item: Item, mode?: ReplayMode): Promise<ClipboardWriteResult>;
  saveToFile(item: Item): Promise<boolean>;
  dragFiles?(item: Item): Promise<void>;
  warmDrag?(item: Item): Promise<void>;
  dragText?(item: Item): Promise<void>;
}

export interface ActionsHost {
  kind: string;
  capabilities: Capabilities;
  capabilityNotices?: CapabilityNotices;
  clipboard: ClipboardPorts;
  analytics?: Analytics;
}

export interface FullCopyActionsDeps {
  host: ActionsHost;
  assets: Pick<ClipboardAssets, "readAsset">;
  store: Pick<ItemStore, "collections">;
  notices?: CopyNotices;
  history?: HistoryTranslate;
  clipboard?: ClipboardTranslate;
  /** Refetches the list after a move. */
  refresh?: () => unknown;
}

export interface CopyActions {
  activationMode: "paste" | "copy" | null;
  canDragFiles: boolean;
  canNativeTextDrag: boolean;
  select(item: Item): Promise<void>;
  copyAgain(item: Item): Promise<void>;
  copyOriginal(item: Item): Promise<void>;
  save(item: Item): Promise<void>;
  moveToCollection(item: Item, collectionId: string): Promise<void>;
  /** Whether a drag of this copy is a native file drag. */
  hasFilesToDrag(item: Item): boolean;
  dragFiles(item: Item): Promise<void>;
  prepareDrag(item: Item): Promise<void>;
  dragText(item: Item): Promise<void>;
}

/** The files a drag carries: the copy's files, else its local image, else (no text) its first rich image. */
export function filesToDrag(item: Item): { assetId: string; name: string }[] {
  if (item.files && item.files.length > 0) return item.files.map((f) => ({ assetId: f.assetId, name: f.name }));
  const local = localAssetRef(item.image);
  if (local) return [{ assetId: local, name: "image.png" }];
  if (displayText(item).length === 0) {
    for (const rich of item.richContent?.items ?? []) {
      const first = rich.images?.[0];
      if (first) return [{ assetId: first, name: "image.png" }];
    }
  }
  return [];
}

/** What a web drag of the copy carries, each type only when non-empty. */
export function webDragData(item: Item): [type: string, value: string][] {
  const html = (item.richContent?.items ?? [])
    .map((rich) => (rich.html ? sanitizeRichHtml(rich.html) : ""))
    .filter((h) => h.length > 0)
    .join("\n");
  const source = imageSource(item.image);
  const remote = source?.kind === "url" ? source.url : "";
  const text = displayText(item) || remote;
  const out: [string, string][] = [];
  if (html) out.push(["text/html", html]);
  if (text) out.push(["text/plain", text]);
  if (remote) out.push(["text/uri-list", remote]);
  return out;
}

function writeOutcome(result: ClipboardWriteResult | undefined) {
  const missing = [...new Set((result?.missingTypes ?? []).map(formatNameOf))];
  const keptList = (result as { keptFormats?: unknown } | undefined)?.keptFormats;
  const kept = Array.isArray(keptList) ? keptList.filter((k): k is string => typeof k === "string") : [];
  return { full: missing.length === 0, missing, kept };
}

export function createFullCopyActions(deps: FullCopyActionsDeps): CopyActions {
  const { host, store } = deps;
  const notices = deps.notices ?? sonnerNotices;
  const th = deps.history ?? historyCatalog.translator();
  const tc = deps.clipboard ?? clipboardCatalog.translator();
  const base = createCopyActions({ host, assets: deps.assets, notices, history: th, clipboard: tc });
  const caps = host.capabilities;
  const analytics = host.analytics;
  const canDragFiles = caps.fileDragOut && typeof host.clipboard.dragFiles === "function";
  const canNativeTextDrag = caps.nativeTextDragOut && typeof host.clipboard.dragText === "function";

  const track = (event: string, properties: Record<string, unknown>) => {
    try {
      analytics?.track(event, properties);
    } catch (error) {
      console.error("Analytics event failed:", error);
    }
  };

  function afterCopy(result: ClipboardWriteResult | undefined, notice: boolean) {
    const o = writeOutcome(result);
    track(o.full ? "copy_full" : "copy_partial", o.full ? { host: host.kind } : { kept: o.kept, missing: o.missing, host: host.kind });
    if (host.kind === "desktop") track("item_copied", { outcome: o.full ? "full" : "partial" });
    if (!notice) return;
    const n = copyNotice(
      {
        missingTypes: result?.missingTypes ?? [],
        ...(o.kept.length > 0 ? { keptFormats: o.kept } : {}),
        canCopyOriginal: caps.copyOriginalFormats,
        pasteFallback: host.capabilityNotices?.paste?.fallback ?? null,
      },
      tc,
    );
    if (n.tone === "success") notices.success(n.message);
    else notices.warning(n.message);
  }

  function afterPaste(result: ClipboardWriteResult | undefined) {
    const o = writeOutcome(result);
    track("clipboard_paste_completed", {
      ...(o.full ? {} : { kept: o.kept, missing: o.missing }),
      host: host.kind,
      outcome: o.full ? "full" : "partial",
    });
    if (host.kind === "desktop") track("item_copied", { outcome: o.full ? "full" : "partial" });
  }

  const noCopy = () => {
    const notice = host.capabilityNotices?.copy;
    if (notice) notices.error(notice.message);
  };

  return {
    activationMode: base.activationMode,
    canDragFiles,
    canNativeTextDrag,
    select: base.select,

    async copyAgain(item) {
      try {
        if (!caps.copy) return noCopy();
        if (!(await base.imageReadable(item))) return;
        const result = await host.clipboard.copy(item);
        afterCopy(result, base.activationMode === "copy");
      } catch (error) {
        console.error("Clipboard recopy failed:", error);
      }
    },

    async copyOriginal(item) {
      try {
        if (!(await base.imageReadable(item))) return;
        if (caps.paste) {
          afterPaste(await host.clipboard.paste(item, "original"));
        } else {
          if (!caps.copy) return noCopy();
          afterCopy(await host.clipboard.copy(item, "original"), false);
        }
      } catch (error) {
        console.error("Original clipboard copy failed:", error);
      }
    },

    async save(item) {
      try {
        if (!(await base.imageReadable(item))) return;
        await host.clipboard.saveToFile(item);
        track("item_saved_to_file", { host: host.kind });
      } catch (error) {
        // The port has shown "Couldn't save this copy: …".
        console.error("Copy save failed:", error);
      }
    },

    async moveToCollection(item, collectionId) {
      try {
        await store.collections.moveItems({ collectionId, itemIds: [item.id] });
        await deps.refresh?.();
      } catch (error) {
        console.error("Move to collection failed:", error);
      }
    },

    hasFilesToDrag: (item) => canDragFiles && filesToDrag(item).length > 0,

    async dragFiles(item) {
      try {
        await host.clipboard.dragFiles!(item);
      } catch (error) {
        const message = messageOf(error);
        notices.error(message || th("toast.dragFailed"));
        console.error("File drag failed:", error);
      }
    },

    async prepareDrag(item) {
      if (!canDragFiles || filesToDrag(item).length === 0 || typeof host.clipboard.warmDrag !== "function") return;
      try {
        await host.clipboard.warmDrag(item);
      } catch (error) {
        console.error("Preparing the drag failed:", error);
      }
    },

    async dragText(item) {
      try {
        await host.clipboard.dragText!(item);
      } catch (error) {
        console.error("Text drag failed:", error);
      }
    },
  };
}

/** The window's copy actions over the app's host, assets and store. */
export function useCopyActions(options: { refresh?: () => unknown; notices?: CopyNotices } = {}): CopyActions {
  const app = useTandrillApp();
  const { refresh, notices } = options;
  return useMemo(
    () =>
      createFullCopyActions({
        host: app.host as unknown as ActionsHost,
        assets: app.assets,
        store: app.items.store,
        ...(notices ? { notices } : {}),
        ...(refresh ? { refresh } : {}),
      }),
    [app.host, app.assets, app.items.store, notices, refresh],
  );
}
