// The new-tag dialog, one of the layout's page-wide dialogs: a name field and
// the existing tags, each attaching a tag to the target copy.
import { useAtom, useSetAtom } from "jotai";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { tagsCatalog } from "../../i18n/tags";
import { useLocale, useTranslator } from "../../i18n/react";
import { messageOf } from "../../desktop/errors";
import * as Dialog from "../../ui/dialog";
import { notices } from "../../ui/notices";
import { useHistoryItems } from "../use-history-items";
import { sortedTagNames, TAG_FIELD_MAX } from "./rules";
import { NEW_TAG_DIALOG_ID, newTagDialogOpenAtom, newTagTargetAtom, setTaggingAtom } from "./state";
import { useItemTags } from "./use-item-tags";

export default function NewTagDialog() {
  const t = useTranslator(tagsCatalog);
  const locale = useLocale();
  const [open, setOpen] = useAtom(newTagDialogOpenAtom);
  const [target, setTarget] = useAtom(newTagTargetAtom);
  const setTagging = useSetAtom(setTaggingAtom);
  const tags = useItemTags();
  const list = useHistoryItems();
  const ref = useRef<HTMLDialogElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const [text, setText] = useState("");
  const generation = useRef(0);
  const modal = open && target !== null;

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (modal && !dialog.open) {
      dialog.showModal();
      field.current?.focus();
    }
    if (!modal && dialog.open) dialog.close();
  }, [modal]);

  const attach = (name: string) => {
    if (target === null || tags.isCreating) return;
    const attempt = ++generation.current;
    const itemId = target;
    setTagging({ id: itemId, on: true });
    tags
      .createTag({ itemId, tagName: name })
      .then(async () => {
        await list.refetchItems().catch(() => undefined);
        if (generation.current === attempt) ref.current?.close();
      })
      .catch((error: unknown) => {
        if (generation.current !== attempt) return;
        notices.error(messageOf(error).trim() || t("newTag.addFailed"));
      })
      .finally(() => setTagging({ id: itemId, on: false }));
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (text.trim().length === 0) return;
    attach(text);
  };

  const names = sortedTagNames(tags.tags, locale);

  return (
    <Dialog.Root
      ref={ref}
      id={NEW_TAG_DIALOG_ID}
      aria-label={t("itemTags.add")}
      onClose={() => {
        generation.current++;
        setOpen(false);
        setTarget(null);
        setText("");
      }}
    >
      <Dialog.Layout title={t("itemTags.add")} onSubmit={submit}>
        <div className="flex gap-2">
          <input
            ref={field}
            className="input input-sm flex-1"
            value={text}
            maxLength={TAG_FIELD_MAX}
            placeholder={t("newTag.placeholder")}
            aria-label={t("newTag.placeholder")}
            onChange={(e) => setText(e.target.value)}
          />
          <button type="submit" className="btn btn-primary btn-sm" disabled={text.trim().length === 0 || tags.isCreating}>
            {t("newTag.add")}
          </button>
        </div>
        <h4 className="mt-3 text-sm font-semibold">{t("newTag.existing")}</h4>
        <div className="mt-1 flex flex-wrap gap-1" data-existing-tags="">
          {tags.isLoading ? (
            <p className="text-sm opacity-70">{t("newTag.loading")}</p>
          ) : tags.error !== undefined ? (
            <p className="text-error text-sm">{t("newTag.loadFailed")}</p>
          ) : names.length === 0 ? (
            <p className="text-sm opacity-70">{t("newTag.empty")}</p>
          ) : (
            names.map((name) => (
              <button key={name} type="button" className="btn btn-xs" disabled={tags.isCreating} onClick={() => attach(name)}>
                {name}
              </button>
            ))
          )}
        </div>
      </Dialog.Layout>
    </Dialog.Root>
  );
}
