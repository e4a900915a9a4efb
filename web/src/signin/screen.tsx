// The sign-in screens: the controller every sign-in screen runs over, the
// route "/sign-in" with its default layout, the account step's browser
// sign-in, and the application-wide handler that finishes a sign-in.
import { useNavigate, useRouterState } from "@tanstack/react-router";
import { useSetAtom } from "jotai";
import { useCallback, useEffect, useRef, useState } from "react";
import { useTandrillApp } from "../app/providers";
import type { SignInStepProps } from "../app/account-placements";
import { useRefetchSession, useSyncView } from "../account/react";
import { deployment } from "../config/deployment";
import { messageOf } from "../desktop/errors";
import { accountCatalog } from "../i18n/account";
import { desktopCatalog } from "../i18n/desktop";
import { historyCatalog } from "../i18n/history";
import { useTranslator } from "../i18n/react";
import { PrivacyLink } from "../onboarding/layout";
import { entryAtom } from "../settings/registry";
import { LogoMark } from "../ui/logo";
import type { SignInFlow } from "./flow";

export type SignInState = "idle" | "opening" | "waiting";

/** The host's sign-in flow, when it has one. */
export function useSignInFlow(): SignInFlow | null {
  return (useTandrillApp().host.auth as SignInFlow | undefined) ?? null;
}

/**
 * The application-wide sign-in handler: on {token} it stores the token and
 * reads the session again. The start-up hook runs it first, once per mount.
 */
export function useSignInCompletion(): void {
  const services = useTandrillApp();
  const auth = services.host.auth as SignInFlow | undefined;
  const refetch = useRefetchSession();
  useEffect(() => {
    if (!auth) return;
    return auth.onSignedIn(({ token }) => {
      try {
        services.tokens.set(token);
      } catch (error) {
        console.error("Failed to sign in from the browser:", messageOf(error));
        return;
      }
      refetch().catch((error: unknown) => console.error("Failed to sign in from the browser:", messageOf(error)));
    });
  }, [auth, services, refetch]);
}

export interface SignInController {
  state: SignInState;
  /** Prepares (once per screen) and opens the browser; rejects when that failed. */
  signIn(): Promise<void>;
  continueLocal(): void;
}

export function useSignInController(options: { onSignedIn(): void; onContinuedLocal(): void }): SignInController {
  const { host } = useTandrillApp();
  const auth = useSignInFlow();
  const setEntry = useSetAtom(entryAtom);
  const [state, setState] = useState<SignInState>("idle");
  const release = useRef<(() => void) | null>(null);
  const alive = useRef(true);
  const view = useSyncView();
  const onSignedIn = useRef(options.onSignedIn);
  onSignedIn.current = options.onSignedIn;

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      release.current?.();
      release.current = null;
    };
  }, []);

  // A user already signed in on this host goes on at once.
  useEffect(() => {
    if (view.signedIn) onSignedIn.current();
  }, [view.signedIn]);

  const signIn = useCallback(async () => {
    if (!auth) throw new Error("Browser sign-in is not available");
    setState("opening");
    if (!release.current) release.current = auth.prepare();
    const mine = release.current;
    try {
      const url = await auth.signInURL();
      // The stored entry choice is left as it is: clearing it would send the
      // window to setup and end this screen, and with it the sign-in.
      if (release.current === mine) host.analytics.track("magic_link_signup_attempted");
      await host.urls.openUrl(url);
      if (alive.current) setState("waiting");
    } catch (error) {
      // The preparation is given back, so the next click starts afresh.
      mine();
      if (release.current === mine) release.current = null;
      if (alive.current) setState("idle");
      throw error;
    }
  }, [auth, host]);

  const continueLocal = useCallback(() => {
    host.usage?.track("continued_without_account");
    setEntry("local");
    options.onContinuedLocal();
  }, [host, setEntry, options]);

  return { state, signIn, continueLocal };
}

/** Where the sign-in route goes next: only "/settings" is honoured. */
export function returnTarget(value: unknown): "/settings" | "/" {
  return value === "/settings" ? "/settings" : "/";
}

export function SignInPage() {
  const t = useTranslator(historyCatalog);
  const legal = useTranslator(accountCatalog);
  const { host } = useTandrillApp();
  const navigate = useNavigate();
  const target = returnTarget(useRouterState({ select: (s) => (s.location.search as { return?: unknown }).return }));
  const goOn = useCallback(() => void navigate({ to: target, replace: true }), [navigate, target]);
  const controller = useSignInController({ onSignedIn: goOn, onContinuedLocal: goOn });
  const [failed, setFailed] = useState(false);

  const start = () => {
    setFailed(false);
    controller.signIn().catch((error: unknown) => {
      console.error("Error opening browser sign-in:", messageOf(error));
      setFailed(true);
    });
  };

  return (
    <div id="main-content" data-route="sign-in" className="flex h-full flex-col items-center gap-4 overflow-y-auto px-6 py-6">
      <LogoMark size={48} title="Tandrill" />
      <section className="card w-full max-w-sm bg-base-200" data-sign-in-card={controller.state}>
        <div className="card-body items-center gap-2 text-center">
          <h1 className="card-title text-base">{t("signIn.browserTitle")}</h1>
          <p className="text-sm opacity-80">{t("signIn.browserBody")}</p>
          {controller.state === "waiting" && (
            <p className="text-sm" role="status">
              {t("signIn.browserWaiting")}
            </p>
          )}
          {failed && (
            <p role="alert" className="text-error text-sm">
              {t("signIn.browserFailed")}
            </p>
          )}
          <button
            type="button"
            className="btn btn-primary w-full"
            disabled={controller.state === "opening"}
            aria-busy={controller.state === "opening"}
            onClick={start}
          >
            {t("signIn.browserAction")}
          </button>
        </div>
      </section>
      <button type="button" className="btn btn-ghost w-full max-w-sm" onClick={controller.continueLocal}>
        {t("signIn.continueLocal")}
      </button>
      <p className="max-w-sm text-center text-xs opacity-70">{t("signIn.captureNotice")}</p>
      <footer className="mt-auto text-xs">
        <PrivacyLink label={legal("legal.privacyPolicy")} url={deployment.privacyPolicyUrl} open={host.urls.openUrl} />
      </footer>
    </div>
  );
}

/** The account step's browser sign-in, beside "Continue without an account". */
export function SignInStep(props: SignInStepProps) {
  const t = useTranslator(desktopCatalog);
  const leave = useRef(props.leave);
  leave.current = props.leave;
  const controller = useSignInController({ onSignedIn: () => leave.current(), onContinuedLocal: () => leave.current() });
  const [failed, setFailed] = useState(false);
  const onState = props.onStateChange;
  useEffect(() => onState?.(controller.state), [onState, controller.state]);

  const start = () => {
    setFailed(false);
    controller.signIn().catch((error: unknown) => {
      console.error("Could not open browser sign-in:", messageOf(error));
      setFailed(true);
    });
  };
  const waiting = controller.state === "waiting";
  return (
    <>
      {failed && (
        <p role="alert" className="text-error text-center text-sm">
          {t("onboarding.welcome.failed")}
        </p>
      )}
      <button
        type="button"
        className="btn btn-primary"
        disabled={controller.state === "opening"}
        aria-busy={controller.state === "opening"}
        data-sign-in-step={controller.state}
        onClick={start}
      >
        {waiting ? t("onboarding.welcome.reopen") : t("onboarding.welcome.signIn")}
      </button>
    </>
  );
}
