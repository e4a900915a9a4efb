// AI consent: the cached state per user (or installation), and the dialog that
// asks for it before anything is sent.
import { useAtom } from "jotai";
import { useCallback, useEffect, useRef, useState } from "react";
import useSWR from "swr";
import { deployment } from "../config/deployment";
import { accountCatalog } from "../i18n/account";
import { useTranslator } from "../i18n/react";
import * as Dialog from "../ui/dialog";
import type { AiClient, AiConsentState } from "./client";
import { AI_CONSENT_DIALOG_ID, aiConsentDialogOpenAtom } from "./state";

export interface AiConsent {
  status: AiConsentState | undefined;
  granted: boolean;
  isLoading: boolean;
  grant(): Promise<void>;
  revoke(): Promise<void>;
  refresh(): Promise<boolean>;
  isGranting: boolean;
  isRevoking: boolean;
}

export const consentKey = (userId: string | null) => ["ai-consent", userId ?? "installation"] as const;

/** Consent for `client`; nothing is asked before the session has settled. */
export function useAiConsent(client: AiClient | null, userId: string | null, settled: boolean): AiConsent {
  const key = client && settled ? consentKey(userId) : null;
  const swr = useSWR(key, () => client!.consent.get(), { shouldRetryOnError: false, revalidateOnFocus: false });
  const [isGranting, setGranting] = useState(false);
  const [isRevoking, setRevoking] = useState(false);
  const { mutate } = swr;
  const version = swr.data?.version ?? null;

  const grant = useCallback(async () => {
    if (!client) throw new Error("AI is unavailable");
    setGranting(true);
    try {
      const next = await client.consent.grant(version);
      await mutate(next, { revalidate: false });
    } finally {
      setGranting(false);
    }
  }, [client, version, mutate]);

  const revoke = useCallback(async () => {
    if (!client) return;
    setRevoking(true);
    try {
      await mutate(await client.consent.revoke(), { revalidate: false });
    } finally {
      setRevoking(false);
    }
  }, [client, mutate]);

  const refresh = useCallback(async () => {
    const next = await mutate();
    return next?.status === "granted";
  }, [mutate]);

  return {
    status: swr.data,
    granted: swr.data?.status === "granted",
    isLoading: swr.isLoading,
    grant,
    revoke,
    refresh,
    isGranting,
    isRevoking,
  };
}

export function AiConsentDialog(props: { consent: AiConsent }) {
  const [open, setOpen] = useAtom(aiConsentDialogOpenAtom);
  const t = useTranslator(accountCatalog);
  const ref = useRef<HTMLDialogElement>(null);
  const [failed, setFailed] = useState(false);
  const { consent } = props;

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open && !dialog.open) dialog.showModal();
    if (!open && dialog.open) dialog.close();
  }, [open]);

  const allow = () => {
    setFailed(false);
    consent
      .grant()
      .then(() => ref.current?.close())
      .catch(() => setFailed(true));
  };

  return (
    <Dialog.Root
      ref={ref}
      id={AI_CONSENT_DIALOG_ID}
      aria-labelledby={`${AI_CONSENT_DIALOG_ID}-title`}
      onClose={() => {
        setOpen(false);
        setFailed(false);
      }}
    >
      <Dialog.Panel>
        <Dialog.Header>
          <Dialog.Heading>
            <Dialog.Title id={`${AI_CONSENT_DIALOG_ID}-title`}>{t("aiConsent.title")}</Dialog.Title>
          </Dialog.Heading>
          <Dialog.Close />
        </Dialog.Header>
        <div className="space-y-2 text-sm">
          <p>{t("aiConsent.message")}</p>
          <p>{t("aiConsent.primaryProvider", { provider: deployment.aiProvider })}</p>
          <p>{t("aiConsent.classifyProvider", { provider: deployment.aiClassifyProvider })}</p>
          <p>{t("aiConsent.settingsNote")}</p>
          {failed && (
            <p role="alert" className="text-error">
              {t("aiConsent.failed")}
            </p>
          )}
        </div>
        <div className="modal-action">
          <button type="button" className="btn btn-ghost" onClick={() => ref.current?.close()}>
            {t("aiConsent.notNow")}
          </button>
          <button
            type="button"
            className="btn btn-primary"
            disabled={consent.status === undefined || consent.isGranting}
            onClick={allow}
          >
            {t("aiConsent.allow")}
          </button>
        </div>
      </Dialog.Panel>
    </Dialog.Root>
  );
}
