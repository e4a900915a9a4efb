// Paste to save, on hosts that take pasted content in: a paste anywhere on
// the page that is not meant for an editable field becomes a copy.
import { historyCatalog } from "../i18n/history";
import { notices as defaultNotices, type Notices } from "../ui/notices";
import { transferOf, type Transfer } from "./drop";

export interface PasteInHost {
  capabilities: { pasteIn: boolean };
  clipboard: { pasteIn?: (transfer: Transfer) => Promise<void> };
}

function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  return target.closest("input, textarea, select, [contenteditable]:not([contenteditable='false'])") !== null;
}

/** Listens for pastes while the host declares `pasteIn` and `allowed()` holds; gives the remover. */
export function installPasteToSave(host: PasteInHost, allowed: () => boolean, notify: Notices = defaultNotices): () => void {
  const pasteIn = host.clipboard.pasteIn;
  if (!host.capabilities.pasteIn || !pasteIn) return () => undefined;
  const t = historyCatalog.translator();
  const onPaste = (event: ClipboardEvent) => {
    if (!allowed() || event.defaultPrevented || !event.clipboardData || isEditableTarget(event.target)) return;
    event.preventDefault();
    const transfer = transferOf(event.clipboardData);
    pasteIn(transfer).then(
      () => notify.info(t("toast.pasted")),
      (error: unknown) => {
        console.error("Paste to save failed:", error);
        const message = error instanceof Error && error.message ? error.message : t("toast.pasteFailed");
        notify.error(message);
      },
    );
  };
  document.addEventListener("paste", onPaste);
  return () => document.removeEventListener("paste", onPaste);
}
