// The reset dialog and its opener, the settings window's "Reset Tandrill"
// footer. The dialog signs out, erases this device's data and settings, and
// starts the program over at first-run setup.
import { atom, useAtom, useSetAtom } from "jotai";
import { RESET } from "jotai/utils";
import { entryAtom, settingAtoms, shortcutSkippedAtom } from "../settings/registry";
import { useEffect, useRef, useState } from "react";
import { useRequestReset } from "../app/root";
import { useTandrillApp } from "../app/providers";
import { useAccount } from "../account/react";
import { messageOf } from "../desktop/errors";
import { historyCatalog } from "../i18n/history";
import { useTranslator } from "../i18n/react";
import { settingsCatalog } from "../settings/shortcut";
import * as Dialog from "../ui/dialog";
import { dialogCleanUp, storedShortcut } from "./reset";

export const RESET_DIALOG_ID = "reset-app-dialog";

/** The reset dialog's page-wide open flag. */
export const resetDialogOpenAtom = atom(false);

export function ResetFooter() {
  const t = useTranslator(settingsCatalog);
  const setOpen = useSetAtom(resetDialogOpenAtom);
  return (
    <button type="button" className="btn btn-sm btn-ghost text-error self-start" data-settings-footer onClick={() => setOpen(true)}>
      {t("settings.resetAppSettings")}
    </button>
  );
}

export function ResetDialog() {
  const t = useTranslator(historyCatalog);
  const services = useTandrillApp();
  const account = useAccount();
  const requestReset = useRequestReset();
  const [open, setOpen] = useAtom(resetDialogOpenAtom);
  const ref = useRef<HTMLDialogElement>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const setEntry = useSetAtom(entryAtom);
  const setSkipped = useSetAtom(shortcutSkippedAtom);
  const setShortcut = useSetAtom(settingAtoms.shortcut);

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open && !dialog.open) dialog.showModal();
    if (!open && dialog.open) dialog.close();
  }, [open]);

  const run = async () => {
    const shortcutBefore = storedShortcut(globalThis.localStorage);
    await account.signOut(() =>
      dialogCleanUp({
        unregister: (shortcut) => services.host.shortcuts.unregister(shortcut),
        local: globalThis.localStorage,
        session: globalThis.sessionStorage,
        resetLocalData: (options) => services.resetLocalData(options),
        shortcutBefore,
      }),
    );
    // Storage is empty now; the values the page holds follow it, so that
    // setup does not see the old entry before the reload.
    setEntry(RESET);
    setSkipped(RESET);
    setShortcut(RESET);
    requestReset();
    setTimeout(() => globalThis.location.reload(), 0);
  };

  return (
    <Dialog.Root
      ref={ref}
      id={RESET_DIALOG_ID}
      onClose={() => {
        setOpen(false);
        setError(null);
      }}
    >
      <Dialog.Layout
        onSubmit={(event) => {
          event.preventDefault();
          if (busy) return;
          setBusy(true);
          setError(null);
          run()
            .then(() => setOpen(false))
            .catch((e: unknown) => setError(`Couldn't reset Tandrill: ${messageOf(e)}`))
            .finally(() => setBusy(false));
        }}
      >
        <p>{t("resetApp.confirm")}</p>
        {error && (
          <p role="alert" className="text-error mt-2 text-sm">
            {error}
          </p>
        )}
        <Dialog.Actions>
          <button type="button" className="btn btn-ghost btn-sm" onClick={() => setOpen(false)}>
            {t("resetApp.cancel")}
          </button>
          <button type="submit" className="btn btn-error btn-sm" disabled={busy}>
            {t("resetApp.reset")}
          </button>
        </Dialog.Actions>
      </Dialog.Layout>
    </Dialog.Root>
  );
}
