// The account step: what needs no account, and the place where browser
// sign-in appears once the account side supplies it.
import { useSetAtom } from "jotai";
import { useState } from "react";
import { useAccountPlacements } from "../app/account-placements";
import type { DesktopHost } from "../desktop/host";
import { accountCatalog } from "../i18n/account";
import { desktopCatalog } from "../i18n/desktop";
import { useTranslator } from "../i18n/react";
import { entryAtom } from "../settings/registry";
import { PrivacyLink, StepFrame } from "./layout";

export function AccountStep(props: { host: DesktopHost; leave(): void }) {
  const t = useTranslator(desktopCatalog);
  const legal = useTranslator(accountCatalog);
  const { signInStep: SignIn } = useAccountPlacements();
  const setEntry = useSetAtom(entryAtom);
  const [signInState, setSignInState] = useState<"idle" | "opening" | "waiting">("idle");
  const waiting = SignIn !== null && signInState === "waiting";

  const continueLocally = () => {
    props.host.usage?.track("continued_without_account");
    setEntry("local");
    props.leave();
  };

  return (
    <StepFrame
      scene={waiting ? "browser" : "welcome"}
      title={waiting ? t("onboarding.welcome.waitingTitle") : t("onboarding.welcome.title")}
      body={waiting ? t("onboarding.welcome.waitingBody") : t("onboarding.welcome.body")}
      footer={
        <div className="flex w-full flex-col gap-2">
          {SignIn && <SignIn leave={props.leave} onStateChange={setSignInState} />}
          <button type="button" className={`btn ${SignIn ? "btn-ghost" : "btn-primary"}`} onClick={continueLocally}>
            {t("onboarding.welcome.local")}
          </button>
        </div>
      }
    >
      <p className="mt-auto text-center text-xs opacity-70">
        {t("onboarding.welcome.notice")}{" "}
        <PrivacyLink label={t("onboarding.privacy")} url={legal("legal.privacyPolicyUrl")} open={props.host.urls.openUrl} />
      </p>
    </StepFrame>
  );
}
