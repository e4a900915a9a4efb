// "Create an item": a copy typed by hand.
import { useAtom } from "jotai";
import { useEffect, useRef, useState } from "react";
import { historyCatalog } from "../i18n/history";
import { useTranslator } from "../i18n/react";
import { classifyCapture, newId } from "../model";
import { currentEnrichment } from "../app/root-enrichment";
import * as Dialog from "../ui/dialog";
import { createDialogOpenAtom } from "./state";
import type { HistoryItems } from "./use-history-items";

export function CreateItemDialog(props: { list: Pick<HistoryItems, "createItem">; onCreated?: (id: string) => void }) {
  const t = useTranslator(historyCatalog);
  const [open, setOpen] = useAtom(createDialogOpenAtom);
  const ref = useRef<HTMLDialogElement>(null);
  const [text, setText] = useState("");
  const [error, setError] = useState(false);
  const running = useRef(false);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open && !dialog.open) dialog.showModal();
    if (!open && dialog.open) dialog.close();
  }, [open]);

  const submit = async () => {
    if (running.current || text.trim().length === 0) return;
    running.current = true;
    setBusy(true);
    setError(false);
    try {
      const { type, subType } = classifyCapture({ text });
      const id = newId();
      await props.list.createItem({ id, source: "manual", text, contentType: type, subType });
      props.onCreated?.(id);
      void currentEnrichment()({ id, text }, { classify: type === null }).catch((e: unknown) => console.error("Failed to enrich copy:", e));
      setText("");
      ref.current?.close();
    } catch (e) {
      console.error("Manual item creation failed:", e);
      setError(true);
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  return (
    <Dialog.Root ref={ref} id="create-item-dialog" onClose={() => setOpen(false)}>
      <Dialog.Layout
        title={t("manual.title")}
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        <label className="flex flex-col gap-1">
          <span className="text-sm">{t("manual.text")}</span>
          <textarea
            className="textarea textarea-bordered min-h-24 w-full"
            value={text}
            onChange={(e) => setText(e.currentTarget.value)}
            name="text"
          />
        </label>
        {error && (
          <p role="alert" className="text-error mt-2 text-sm">
            {t("manual.createError")}
          </p>
        )}
        <Dialog.Actions>
          <button type="button" className="btn btn-ghost btn-sm" onClick={() => ref.current?.close()}>
            {t("manual.cancel")}
          </button>
          <button type="submit" className="btn btn-primary btn-sm" disabled={busy || text.trim().length === 0}>
            {t("manual.create")}
          </button>
        </Dialog.Actions>
      </Dialog.Layout>
    </Dialog.Root>
  );
}
