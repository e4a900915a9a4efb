// The system step: launch at login and automatic paste, each turned on with
// one press; the start-up hook pushes what is stored to the native side.
import { useAtom } from "jotai";
import { useState } from "react";
import type { DesktopHost } from "../desktop/host";
import { desktopCatalog } from "../i18n/desktop";
import { useTranslator } from "../i18n/react";
import { settingAtoms } from "../settings/registry";
import { StepFrame } from "./layout";

function Row(props: { name: string; body: string; ready: boolean; turnOn(): void }) {
  const t = useTranslator(desktopCatalog);
  return (
    <li className="flex items-center gap-3 rounded-box bg-base-200 px-3 py-2">
      <div className="flex-1">
        <p className="text-sm font-medium">{props.name}</p>
        <p className="text-xs opacity-70">{props.body}</p>
      </div>
      {props.ready ? (
        <span className="badge badge-success" role="status" aria-label={t("onboarding.system.readyLabel", { name: props.name })}>
          {t("onboarding.ready")}
        </span>
      ) : (
        <button
          type="button"
          className="btn btn-sm btn-primary"
          aria-label={t("onboarding.system.actionLabel", { name: props.name })}
          onClick={props.turnOn}
        >
          {t("onboarding.system.turnOn")}
        </button>
      )}
    </li>
  );
}

export function SystemStep(props: { host: DesktopHost; leave(): void }) {
  const t = useTranslator(desktopCatalog);
  const caps = props.host.capabilities;
  const [autoStart, setAutoStart] = useAtom(settingAtoms.autoStart);
  const [autoPaste, setAutoPaste] = useAtom(settingAtoms.autoPaste);
  const [touched, setTouched] = useState(false);
  const ready = autoStart || (touched && autoPaste);

  return (
    <StepFrame
      title={t("onboarding.system.title")}
      body={t("onboarding.system.body")}
      ready={ready}
      footer={
        <button type="button" className={`btn ${touched || autoStart ? "btn-primary" : "btn-ghost"}`} onClick={props.leave}>
          {touched || autoStart ? t("onboarding.continue") : t("onboarding.skip")}
        </button>
      }
    >
      <ul className="flex flex-col gap-2">
        {caps.autoStart && (
          <Row
            name={t("onboarding.system.loginName")}
            body={t("onboarding.system.loginBody")}
            ready={autoStart}
            turnOn={() => {
              setTouched(true);
              setAutoStart(true);
            }}
          />
        )}
        {caps.autoPaste && (
          <Row
            name={t("onboarding.system.pasteName")}
            body={t("onboarding.system.pasteBody")}
            ready={autoPaste}
            turnOn={() => {
              setTouched(true);
              setAutoPaste(true);
            }}
          />
        )}
      </ul>
      <p className="text-center text-xs opacity-70">{t("onboarding.system.footer")}</p>
    </StepFrame>
  );
}
