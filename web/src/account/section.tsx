// The settings window's Account section and the account's two dialogs: the
// delete confirmation and the credential error.
import { useRouter } from "@tanstack/react-router";
import { useAtom, useSetAtom } from "jotai";
import { useEffect, useRef, useState } from "react";
import { useAccountPlacements } from "../app/account-placements";
import { messageOf } from "../desktop/errors";
import { accountCatalog } from "../i18n/account";
import { historyCatalog } from "../i18n/history";
import { useTranslator } from "../i18n/react";
import { settingsCatalog } from "../settings/shortcut";
import { Row, SectionTitle } from "../settings/window/rows";
import * as Dialog from "../ui/dialog";
import { notices } from "../ui/notices";
import { credentialErrorOpenAtom, deleteConfirmOpenAtom, useAccount, useLocalAppReset, useSyncView } from "./react";

export const DELETE_ACCOUNT_DIALOG_ID = "delete-account-confirm-dialog";
export const CREDENTIAL_ERROR_DIALOG_ID = "credential-error-dialog";

export function AccountSection() {
  const t = useTranslator(historyCatalog);
  const s = useTranslator(settingsCatalog);
  const account = useAccount();
  const reset = useLocalAppReset();
  const router = useRouter();
  const setDeleteOpen = useSetAtom(deleteConfirmOpenAtom);
  const { syncStatusRow: SyncStatusRow } = useAccountPlacements();
  const [signingOut, setSigningOut] = useState(false);

  if (account.isLoading) return null;
  if (!account.user) {
    return (
      <section data-account-section="signed-out">
        <SectionTitle>{s("settings.sections.account")}</SectionTitle>
        <Row name="account">
          <div className="flex items-center justify-between gap-2">
            <span>{t("account.title")}</span>
            <button type="button" className="btn btn-sm btn-primary" onClick={() => router.history.push("/sign-in?return=/settings")}>
              {t("account.signIn")}
            </button>
          </div>
        </Row>
      </section>
    );
  }
  const signOut = () => {
    if (signingOut) return;
    setSigningOut(true);
    account
      .signOut(reset)
      .catch((error: unknown) => notices.error(`Couldn't sign out: ${messageOf(error)}`))
      .finally(() => setSigningOut(false));
  };
  return (
    <section data-account-section="signed-in">
      <SectionTitle>{s("settings.sections.account")}</SectionTitle>
      <Row name="account">
        <div className="flex items-center justify-between gap-2">
          <span>{t("account.title")}</span>
          <span className="text-sm opacity-80" data-account-email="">
            {account.user.email}
          </span>
        </div>
      </Row>
      {SyncStatusRow && <SyncStatusRow />}
      <Row name="delete-account">
        <div className="flex items-center justify-between gap-2">
          <span>{t("account.deleteAccount")}</span>
          <button type="button" className="btn btn-sm btn-error" onClick={() => setDeleteOpen(true)}>
            {t("account.deleteAccount")}
          </button>
        </div>
      </Row>
      <Row name="sign-out">
        <div className="flex items-center justify-between gap-2">
          <span>{t("account.signOut")}</span>
          <button type="button" className="btn btn-sm" disabled={signingOut} onClick={signOut}>
            {t("account.signOut")}
          </button>
        </div>
      </Row>
    </section>
  );
}

/** Opens `ref`'s dialog modally while `open` holds. */
function useModal(ref: React.RefObject<HTMLDialogElement | null>, open: boolean) {
  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open && !dialog.open) dialog.showModal();
    if (!open && dialog.open) dialog.close();
  }, [ref, open]);
}

function DeleteAccountDialog() {
  const t = useTranslator(accountCatalog);
  const [open, setOpen] = useAtom(deleteConfirmOpenAtom);
  const account = useAccount();
  const reset = useLocalAppReset();
  const ref = useRef<HTMLDialogElement>(null);
  const [busy, setBusy] = useState(false);
  useModal(ref, open);
  return (
    <Dialog.Root ref={ref} id={DELETE_ACCOUNT_DIALOG_ID} onClose={() => setOpen(false)}>
      <Dialog.Layout
        title={t("deleteAccount.title")}
        icon={<span aria-hidden>🗑</span>}
        onSubmit={(event) => {
          event.preventDefault();
          if (busy) return;
          setBusy(true);
          account
            .deleteAccount(reset)
            .then((error) => {
              if (error === null) setOpen(false);
            })
            .finally(() => setBusy(false));
        }}
      >
        <p>{t("deleteAccount.message")}</p>
        <Dialog.Actions>
          <button type="button" className="btn btn-ghost btn-sm" onClick={() => setOpen(false)}>
            {t("deleteAccount.cancel")}
          </button>
          <button type="submit" className="btn btn-error btn-sm" disabled={busy}>
            {t("deleteAccount.confirm")}
          </button>
        </Dialog.Actions>
      </Dialog.Layout>
    </Dialog.Root>
  );
}

function CredentialErrorDialog() {
  const t = useTranslator(accountCatalog);
  const [open, setOpen] = useAtom(credentialErrorOpenAtom);
  const setDeleteOpen = useSetAtom(deleteConfirmOpenAtom);
  const account = useAccount();
  const reset = useLocalAppReset();
  const ref = useRef<HTMLDialogElement>(null);
  useModal(ref, open);
  return (
    <Dialog.Root ref={ref} id={CREDENTIAL_ERROR_DIALOG_ID} onClose={() => setOpen(false)}>
      <Dialog.Layout
        title={t("credentialError.title")}
        icon={<span aria-hidden>⚠</span>}
        onSubmit={(event) => {
          event.preventDefault();
          setOpen(false);
          setDeleteOpen(false);
          account.signOut(reset).catch((error: unknown) => notices.error(`Couldn't sign out: ${messageOf(error)}`));
        }}
      >
        <p>{t("credentialError.message")}</p>
        <Dialog.Actions>
          <button type="submit" className="btn btn-primary btn-sm">
            {t("credentialError.logInAgain")}
          </button>
        </Dialog.Actions>
      </Dialog.Layout>
    </Dialog.Root>
  );
}

/** The account's page-wide dialogs, mounted while signed in. */
export function AccountDialogs() {
  const view = useSyncView();
  if (!view.signedIn) return null;
  return (
    <>
      <DeleteAccountDialog />
      <CredentialErrorDialog />
    </>
  );
}
