// The window-manager guide: a chooser of managers, and for the chosen one the
// configuration lines and commands that make the main window float. Tandrill
// changes nothing itself; the user copies each step and applies it.
import { useNavigate } from "@tanstack/react-router";
import { useEffect, useRef, useState } from "react";
import { useHost } from "../app/providers";
import { app } from "../host";
import { useTranslator } from "../i18n/react";
import { uikitCatalog, type UikitKey, type UikitTranslate } from "../i18n/uikit";
import { buildSteps, WINDOW_MANAGERS, type AppIdentifiers, type Step, type StepKind, type WindowManager } from "./steps";

/** How long a copy's message stays next to its step. */
export const COPY_MESSAGE_MS = 2_000;

const MANAGER_KEYS: Readonly<Record<WindowManager, UikitKey>> = {
  aerospace: "windowManagerOffer.managers.aerospace",
  yabai: "windowManagerOffer.managers.yabai",
  i3: "windowManagerOffer.managers.i3",
  sway: "windowManagerOffer.managers.sway",
  hyprland: "windowManagerOffer.managers.hyprland",
  glazewm: "windowManagerOffer.managers.glazewm",
  komorebi: "windowManagerOffer.managers.komorebi",
};

const NOTE_KEYS: Readonly<Record<WindowManager, UikitKey>> = {
  aerospace: "windowManagerOffer.manual.guide.limits.aerospace",
  yabai: "windowManagerOffer.manual.guide.limits.yabai",
  i3: "windowManagerOffer.manual.guide.limits.i3",
  sway: "windowManagerOffer.manual.guide.limits.sway",
  hyprland: "windowManagerOffer.manual.guide.limits.hyprland",
  glazewm: "windowManagerOffer.manual.guide.limits.glazewm",
  komorebi: "windowManagerOffer.manual.guide.limits.komorebi",
};

const INSTRUCTION_KEYS: Readonly<Record<StepKind, UikitKey>> = {
  file: "windowManagerOffer.guide.file",
  entry: "windowManagerOffer.guide.entry",
  entryFirst: "windowManagerOffer.guide.entryFirst",
  command: "windowManagerOffer.guide.command",
};

/** Both identifiers, asked at once; null when either cannot be read. */
export async function readAppIdentifiers(): Promise<AppIdentifiers | null> {
  try {
    const [bundleId, appName] = await Promise.all([app.getIdentifier(), app.getName()]);
    return { bundleId: String(bundleId), appName: String(appName) };
  } catch (error) {
    console.error("Could not read the app identifiers:", error);
    return null;
  }
}

function useFocusOnArrival<T extends HTMLElement>() {
  const ref = useRef<T>(null);
  useEffect(() => ref.current?.focus(), []);
  return ref;
}

export function WindowManagerGuide(props: { manager: WindowManager | undefined }) {
  const host = useHost();
  const [ids, setIds] = useState<{ value: AppIdentifiers | null } | undefined>(undefined);
  useEffect(() => {
    void host.window.show();
    let live = true;
    void readAppIdentifiers().then((value) => {
      if (live) setIds({ value });
    });
    return () => {
      live = false;
    };
  }, [host]);

  let body = null;
  if (ids) {
    const steps = props.manager ? buildSteps(props.manager, ids.value) : [];
    body =
      props.manager && steps.length > 0 ? (
        <Guide key={props.manager} manager={props.manager} steps={steps} />
      ) : (
        <Chooser key={props.manager ?? ""} unavailable={props.manager !== undefined} />
      );
  }
  return (
    <main id="main-content" tabIndex={-1} data-route="window-manager" className="flex h-full flex-col gap-3 overflow-y-auto p-3">
      {body}
    </main>
  );
}

function Chooser(props: { unavailable: boolean }) {
  const t = useTranslator(uikitCatalog);
  const navigate = useNavigate();
  const heading = useFocusOnArrival<HTMLHeadingElement>();
  return (
    <section className="flex flex-col gap-3" data-wm-view="chooser">
      <h1 ref={heading} tabIndex={-1} className="text-lg font-semibold outline-none">
        {t("windowManagerOffer.manual.choose.title")}
      </h1>
      <p className="text-sm">{t("windowManagerOffer.manual.choose.body")}</p>
      {props.unavailable && (
        <p role="alert" className="alert alert-warning text-sm">
          {t("windowManagerOffer.manual.choose.unavailable")}
        </p>
      )}
      <div className="grid grid-cols-2 gap-2">
        {WINDOW_MANAGERS.map((m) => (
          <button key={m} type="button" className="btn btn-sm" onClick={() => void navigate({ to: "/window-manager", search: { manager: m } })}>
            {t("windowManagerOffer.actions.setupFor", { manager: t(MANAGER_KEYS[m]) })}
          </button>
        ))}
      </div>
      <div>
        <button type="button" className="btn btn-ghost btn-sm" onClick={() => void navigate({ to: "/settings", replace: true })}>
          {t("windowManagerOffer.actions.back")}
        </button>
      </div>
    </section>
  );
}

type CopyState = { step: number; ok: boolean } | null;

function Guide(props: { manager: WindowManager; steps: Step[] }) {
  const t = useTranslator(uikitCatalog);
  const navigate = useNavigate();
  const heading = useFocusOnArrival<HTMLHeadingElement>();
  const [copied, setCopied] = useState<CopyState>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const copy = (step: number, text: string) => {
    const show = (ok: boolean) => {
      clearTimeout(timer.current);
      setCopied({ step, ok });
      timer.current = setTimeout(() => setCopied(null), COPY_MESSAGE_MS);
    };
    let write: Promise<void>;
    try {
      write = navigator.clipboard.writeText(text);
    } catch (error) {
      write = Promise.reject(error);
    }
    write.then(
      () => show(true),
      (error: unknown) => {
        console.error("Could not copy the step:", error);
        show(false);
      },
    );
  };

  return (
    <section className="flex flex-col gap-3" data-wm-view="guide" data-manager={props.manager}>
      <h1 ref={heading} tabIndex={-1} className="text-lg font-semibold outline-none">
        {t("windowManagerOffer.guide.title", { manager: t(MANAGER_KEYS[props.manager]) })}
      </h1>
      <p className="text-sm">{t("windowManagerOffer.guide.body")}</p>
      <ol className="flex flex-col gap-3">
        {props.steps.map((s, i) => (
          <StepView key={i} number={i + 1} step={s} t={t} status={copied?.step === i + 1 ? copied : null} onCopy={() => copy(i + 1, s.text)} />
        ))}
      </ol>
      <div role="note" className="alert alert-warning text-sm" data-wm-notes="">
        {t(NOTE_KEYS[props.manager])}
      </div>
      <div className="flex justify-between gap-2">
        <button type="button" className="btn btn-ghost btn-sm" onClick={() => void navigate({ to: "/window-manager", search: {}, replace: true })}>
          {t("windowManagerOffer.actions.back")}
        </button>
        <button type="button" className="btn btn-primary btn-sm" onClick={() => void navigate({ to: "/settings", replace: true })}>
          {t("windowManagerOffer.guide.done")}
        </button>
      </div>
    </section>
  );
}

function StepView(props: { number: number; step: Step; t: UikitTranslate; status: CopyState; onCopy(): void }) {
  const { number, step, t, status } = props;
  return (
    <li className="flex flex-col gap-1" data-wm-step={number} data-kind={step.kind}>
      <div className="flex items-start gap-2 text-sm">
        <span className="badge badge-sm" aria-hidden>
          {number}
        </span>
        <p>
          {t(INSTRUCTION_KEYS[step.kind], { path: step.path ?? t("windowManagerOffer.guide.configFile") })}
          {step.placeholder && <> {t("windowManagerOffer.guide.placeholder")}</>}
        </p>
      </div>
      <pre
        tabIndex={0}
        role="region"
        aria-label={t("windowManagerOffer.guide.codeLabel", { step: number })}
        className="overflow-x-auto rounded bg-base-200 p-2 text-xs"
      >
        <code>{step.text}</code>
      </pre>
      <div className="flex items-center gap-2">
        <button type="button" className="btn btn-xs" aria-label={t("windowManagerOffer.guide.copyLabel", { step: number })} onClick={props.onCopy}>
          {t("windowManagerOffer.actions.copy")}
        </button>
        <span aria-live="polite" className={`text-xs ${status && !status.ok ? "text-error" : ""}`} data-copy-status="">
          {status ? t(status.ok ? "windowManagerOffer.guide.copied" : "windowManagerOffer.guide.copyFailed") : ""}
        </span>
      </div>
    </li>
  );
}
