// The confirmation before deleting the selected copies, one of the layout's
// page-wide dialogs.
import { useAtom } from "jotai";
import { useEffect, useRef, useState } from "react";
import useSWR from "swr";
import { itemsCatalog } from "../i18n/items";
import { uikitCatalog } from "../i18n/uikit";
import { useTranslator } from "../i18n/react";
import { canonicalFilter, isActive, shownCount, filterKey } from "../model";
import { useItemStore, useItemsScope } from "../store";
import * as Dialog from "../ui/dialog";
import { messageOf } from "../desktop/errors";
import { deleteDialogOpenAtom } from "./state";
import { useHistoryItems } from "./use-history-items";

export const DELETE_DIALOG_ID = "delete-items-confirm-dialog";

export default function DeleteItemsDialog() {
  const [open, setOpen] = useAtom(deleteDialogOpenAtom);
  const list = useHistoryItems();
  const store = useItemStore();
  const scope = useItemsScope();
  const t = useTranslator(itemsCatalog);
  const u = useTranslator(uikitCatalog);
  const ref = useRef<HTMLDialogElement>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const all = list.selection.isAllChecked;
  const json = filterKey(list.filter);

  const total = useSWR(open && all ? ["items/total", scope, json] : null, () =>
    store.getItemsTotal(isActive(list.filter) ? canonicalFilter(list.filter) : {}),
  { shouldRetryOnError: false, revalidateOnFocus: false });

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open && !dialog.open) dialog.showModal();
    if (!open && dialog.open) dialog.close();
  }, [open]);

  const shown = shownCount(
    list.selection,
    total.data ? { state: "ready", total: total.data.totalCount } : total.error !== undefined ? { state: "unavailable" } : { state: "loading" },
    t,
  );
  const message =
    shown.kind === "loading" ? t("deleteDialog.counting") : shown.kind === "allMatching" ? shown.message : u("deleteItemsDialog.message", { count: shown.count });

  return (
    <Dialog.Root
      ref={ref}
      id={DELETE_DIALOG_ID}
      onClose={() => {
        setOpen(false);
        setError(null);
      }}
    >
      <Dialog.Layout
        title={t("deleteDialog.delete")}
        onSubmit={(event) => {
          event.preventDefault();
          if (busy) return;
          setBusy(true);
          setError(null);
          list
            .deleteCheckedItems()
            .then(() => ref.current?.close())
            .catch((e: unknown) => {
              const text = messageOf(e).trim() || t("deleteDialog.fallbackError");
              setError(t("deleteDialog.partialError", { message: text }));
            })
            .finally(() => setBusy(false));
        }}
      >
        <p data-delete-message="">{message}</p>
        {error && (
          <p role="alert" className="text-error mt-2 text-sm">
            {error}
          </p>
        )}
        <Dialog.Actions>
          <button type="button" className="btn btn-ghost btn-sm" onClick={() => ref.current?.close()}>
            {t("deleteDialog.cancel")}
          </button>
          <button type="submit" className="btn btn-error btn-sm" disabled={busy}>
            {t("deleteDialog.delete")}
          </button>
        </Dialog.Actions>
      </Dialog.Layout>
    </Dialog.Root>
  );
}
