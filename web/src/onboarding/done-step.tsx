// The closing screen: where the window comes back from, then out of the way.
import { useNavigate } from "@tanstack/react-router";
import { useAtomValue } from "jotai";
import { useEffect, useRef } from "react";
import type { DesktopHost } from "../desktop/host";
import { desktopCatalog } from "../i18n/desktop";
import { useTranslator } from "../i18n/react";
import { settingAtoms } from "../settings/registry";
import { displayShortcut, settingsCatalog } from "../settings/shortcut";
import { KeyCaps, StepFrame } from "./layout";

export function DoneStep(props: { host: DesktopHost }) {
  const t = useTranslator(desktopCatalog);
  const keyNames = useTranslator(settingsCatalog);
  const shortcut = useAtomValue(settingAtoms.shortcut);
  const navigate = useNavigate();
  const done = useRef<HTMLButtonElement>(null);
  useEffect(() => done.current?.focus(), []);
  const display = (text: string) => displayShortcut(text, keyNames);

  const finish = () => {
    void navigate({ to: "/", replace: true });
    // Without a stored shortcut the host keeps the window shown: it could only come back from the tray.
    void props.host.window.hide().catch((error: unknown) => console.error("Failed to hide window:", error));
  };

  return (
    <StepFrame
      scene="complete"
      title={t("onboarding.done.title")}
      body={t("onboarding.done.body")}
      footer={
        <button ref={done} type="button" className="btn btn-primary" onClick={finish}>
          {t("onboarding.done.action")}
        </button>
      }
    >
      {shortcut ? (
        <p className="flex flex-col items-center gap-1 text-center text-sm" data-recall="">
          {/* Spoken as one sentence; the caps are for the eye. */}
          <span className="sr-only">{`${t("onboarding.done.recall")} ${display(shortcut)}`}</span>
          <span aria-hidden>{t("onboarding.done.recall")}</span>
          <span aria-hidden>
            <KeyCaps tokens={shortcut.split("+")} label={display} />
          </span>
        </p>
      ) : (
        <p className="text-center text-sm">{t("onboarding.done.recallTray")}</p>
      )}
    </StepFrame>
  );
}
