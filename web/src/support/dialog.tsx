// The feedback dialogs, one per kind: a description that is posted as typed,
// the notice of what is sent, and Cancel and submit. A failure keeps the text
// for another try.
import { useAtom } from "jotai";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { deployment } from "../config/deployment";
import { supportCatalog } from "../i18n/support";
import { useTranslator } from "../i18n/react";
import * as Dialog from "../ui/dialog";
import { notices } from "../ui/notices";
import { FeedbackIcon } from "./icon";
import { useSupportApi } from "./provider";
import { feedbackOpenAtom, type FeedbackKind } from "./state";

export const FEEDBACK_DIALOG_IDS: Readonly<Record<FeedbackKind, string>> = Object.freeze({
  bugReport: "bug-report-dialog",
  featureRequest: "feature-request-dialog",
});

/** The feedback service's name in the notice; a deployment without one gets a generic name. */
export const feedbackServiceName = () => deployment.feedbackServiceName || "our feedback service";

export function FeedbackDialog(props: { kind: FeedbackKind }) {
  const { kind } = props;
  const t = useTranslator(supportCatalog);
  const api = useSupportApi();
  const [open, setOpen] = useAtom(feedbackOpenAtom(kind));
  const ref = useRef<HTMLDialogElement>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const id = FEEDBACK_DIALOG_IDS[kind];
  const m = kind === "bugReport" ? ("BugReportDialog" as const) : ("FeatureRequestDialog" as const);

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open && !dialog.open) {
      dialog.showModal();
      area.current?.focus();
    }
    if (!open && dialog.open) dialog.close();
  }, [open]);

  const busy = sending || api.isBusy;
  const canSubmit = text.trim().length > 0 && !busy;

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!canSubmit) return;
    setSending(true);
    const post = kind === "bugReport" ? api.createBugReport : api.createFeatureRequest;
    post({ description: text })
      .then(() => {
        notices.info(t(`${m}.toast.submitted`));
        setText("");
        ref.current?.close();
      })
      .catch(() => notices.error(t(`${m}.toast.failed`)))
      .finally(() => setSending(false));
  };

  return (
    <Dialog.Root ref={ref} id={id} aria-labelledby={`${id}-title`} onClose={() => setOpen(false)}>
      <form method="dialog" className="modal-box" onSubmit={submit}>
        <Dialog.Header>
          <Dialog.Heading>
            <Dialog.Icon>
              <FeedbackIcon kind={kind} size={18} />
            </Dialog.Icon>
            <Dialog.Title id={`${id}-title`}>{t(`${m}.title`)}</Dialog.Title>
          </Dialog.Heading>
        </Dialog.Header>
        <label className="flex flex-col gap-1">
          <span className="text-sm">{t(`${m}.description.label`)}</span>
          <textarea
            ref={area}
            className="textarea textarea-bordered w-full"
            rows={5}
            required
            readOnly={busy}
            placeholder={t(`${m}.description.placeholder`)}
            value={text}
            onChange={(e) => setText(e.currentTarget.value)}
          />
        </label>
        <p className="mt-2 text-xs opacity-70" data-feedback-notice="">
          {t(`${m}.notice`, { service: feedbackServiceName() })}
        </p>
        <Dialog.Actions>
          <button type="button" className="btn btn-ghost btn-sm" onClick={() => setOpen(false)}>
            Cancel
          </button>
          <button type="submit" className="btn btn-primary btn-sm" disabled={!canSubmit}>
            {busy ? t(`${m}.submitting`) : t(`${m}.submit`)}
          </button>
        </Dialog.Actions>
      </form>
    </Dialog.Root>
  );
}

export function BugReportDialog() {
  return <FeedbackDialog kind="bugReport" />;
}

export function FeatureRequestDialog() {
  return <FeedbackDialog kind="featureRequest" />;
}

/** Both dialogs, for the layout's page-wide dialogs. */
export default function FeedbackDialogs(props: { bugReport: boolean; featureRequest: boolean }) {
  return (
    <>
      {props.bugReport && <BugReportDialog />}
      {props.featureRequest && <FeatureRequestDialog />}
    </>
  );
}
