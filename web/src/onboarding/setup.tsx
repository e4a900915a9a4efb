// First-run setup: the header with its progress dots, and the current screen.
import { useAtomValue, useSetAtom } from "jotai";
import { useState } from "react";
import { resolveOnboardingStep, type OnboardingStep } from "../app/steps";
import type { DesktopHost } from "../desktop/host";
import { desktopCatalog } from "../i18n/desktop";
import { useTranslator } from "../i18n/react";
import { entryAtom, onboardingAtom, settingAtoms, shortcutSkippedAtom } from "../settings/registry";
import { LogoMark } from "../ui/logo";
import { AccountStep } from "./account-step";
import { AiStep } from "./ai-step";
import { CollectionsStep } from "./collections-step";
import { DoneStep } from "./done-step";
import { leaveStep, litDots, SETUP_STEPS, type SetupScreen } from "./flow";
import { ShortcutStep } from "./shortcut-step";
import { SystemStep } from "./system-step";

/** Whether this host can register a shortcut, so that setup offers the step. */
export function offersShortcutStep(host: DesktopHost): boolean {
  return !!host.shortcuts && (host.capabilities.globalShortcut || host.capabilities.inPageShortcut);
}

function Progress(props: { screen: SetupScreen }) {
  const t = useTranslator(desktopCatalog);
  const lit = litDots(props.screen);
  const label =
    props.screen === "done"
      ? t("onboarding.complete")
      : t("onboarding.progress", { step: SETUP_STEPS.indexOf(props.screen) + 1, total: SETUP_STEPS.length });
  return (
    <div role="img" aria-label={label} className="flex gap-1.5" data-progress={lit}>
      {SETUP_STEPS.map((step, i) => (
        <span key={step} className={`h-1.5 w-1.5 rounded-full ${i < lit ? "bg-primary" : "bg-base-300"}`} data-lit={i < lit ? "" : undefined} />
      ))}
    </div>
  );
}

export function SetupFlow(props: { host: DesktopHost; signedIn: boolean }) {
  const { host } = props;
  const entry = useAtomValue(entryAtom);
  const state = useAtomValue(onboardingAtom);
  const shortcut = useAtomValue(settingAtoms.shortcut);
  const skipped = useAtomValue(shortcutSkippedAtom);
  const setState = useSetAtom(onboardingAtom);
  const offered = offersShortcutStep(host);
  // Taken once, when the page mounts; from then on the steps move it.
  const [screen, setScreen] = useState<SetupScreen>(
    () => resolveOnboardingStep(state, props.signedIn || entry !== null, !offered || !!shortcut || skipped) ?? "done",
  );

  const leave = (step: OnboardingStep) => () => {
    const { next, store } = leaveStep(step, offered);
    if (store !== null) setState(store);
    setScreen(next);
  };

  return (
    <div className="flex h-full flex-col" data-setup-screen={screen}>
      <header className="flex items-center justify-between px-5 py-3" data-tandrill-drag-region="">
        <LogoMark size={24} />
        <Progress screen={screen} />
      </header>
      {screen === "account" && <AccountStep host={host} leave={leave("account")} />}
      {screen === "shortcut" && <ShortcutStep host={host} leave={leave("shortcut")} />}
      {screen === "system" && <SystemStep host={host} leave={leave("system")} />}
      {screen === "ai" && <AiStep leave={leave("ai")} />}
      {screen === "collections" && <CollectionsStep leave={leave("collections")} />}
      {screen === "done" && <DoneStep host={host} />}
    </div>
  );
}
