// The AI step: the session's AI consent, granted from here or skipped.
import { useAtomValue } from "jotai";
import { useMemo, useRef, useState } from "react";
import { useAiConsent } from "../ai/consent";
import { useSignInSettled } from "../app/session";
import { useTandrillApp } from "../app/providers";
import { deployment } from "../config/deployment";
import { userIdAtom } from "../history/state";
import { accountCatalog } from "../i18n/account";
import { desktopCatalog } from "../i18n/desktop";
import { useTranslator } from "../i18n/react";
import { PrivacyLink, StepFrame } from "./layout";
import { useSyncView } from "../account/react";

const FEATURES = ["onboarding.ai.rephrase", "onboarding.ai.translate", "onboarding.ai.ocr", "onboarding.ai.describe"] as const;

export function AiStep(props: { leave(): void }) {
  const t = useTranslator(desktopCatalog);
  const legal = useTranslator(accountCatalog);
  const services = useTandrillApp();
  const { signedIn, userId } = useSyncView();
  const settled = useSignInSettled();
  const client = useMemo(() => services.aiFor?.(signedIn) ?? null, [services, signedIn]);
  const consent = useAiConsent(client, userId, settled);
  const [attempting, setAttempting] = useState(false);
  const [failed, setFailed] = useState(false);
  const running = useRef(false);

  const attempt = async () => {
    if (running.current) return;
    running.current = true;
    setAttempting(true);
    setFailed(false);
    try {
      if (consent.status) await consent.grant();
      else await consent.refresh();
    } catch (error) {
      console.error("Could not turn on AI:", error);
      setFailed(true);
    } finally {
      running.current = false;
      setAttempting(false);
    }
  };

  let status: { text: string; error?: boolean } | null = null;
  if (consent.granted) status = { text: t("onboarding.ai.on") };
  else if (failed) status = { text: t("onboarding.ai.error"), error: true };
  else if (!consent.status && !consent.isLoading) status = { text: t("onboarding.ai.loadError"), error: true };
  else if (consent.isLoading) status = { text: t("onboarding.ai.loading") };

  return (
    <StepFrame
      title={consent.granted ? t("onboarding.ai.onTitle") : t("onboarding.ai.title")}
      body={t("onboarding.ai.body")}
      ready={consent.granted}
      footer={
        consent.granted ? (
          <button type="button" className="btn btn-primary" onClick={props.leave}>
            {t("onboarding.continue")}
          </button>
        ) : (
          <>
            <button type="button" className="btn btn-ghost" disabled={attempting} onClick={props.leave}>
              {t("onboarding.skip")}
            </button>
            <button
              type="button"
              className="btn btn-primary"
              disabled={attempting || consent.isLoading}
              aria-busy={attempting || undefined}
              onClick={() => void attempt()}
            >
              {consent.status || consent.isLoading ? t("onboarding.ai.allow") : t("onboarding.ai.retry")}
            </button>
          </>
        )
      }
    >
      <ul className="grid grid-cols-2 gap-2 text-sm">
        {FEATURES.map((key) => (
          <li key={key} className="rounded-box bg-base-200 px-3 py-2">
            {t(key)}
          </li>
        ))}
      </ul>
      <p className="text-xs opacity-70">
        {t("onboarding.ai.disclosure", { provider: deployment.aiProvider })}{" "}
        <PrivacyLink label={t("onboarding.privacy")} url={legal("legal.privacyPolicyUrl")} open={services.host.urls.openUrl} />
      </p>
      {status && (
        <p role={status.error ? "alert" : "status"} className={`text-center text-sm ${status.error ? "text-error" : ""}`}>
          {status.text}
        </p>
      )}
    </StepFrame>
  );
}
