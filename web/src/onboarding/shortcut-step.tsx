// The shortcut step: record a combination, register it, then try it.
import { useSetAtom } from "jotai";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import type { DesktopHost } from "../desktop/host";
import { desktopCatalog } from "../i18n/desktop";
import { useTranslator } from "../i18n/react";
import { settingAtoms, shortcutSkippedAtom } from "../settings/registry";
import { displayShortcut, keyToToken, parseShortcut, settingsCatalog } from "../settings/shortcut";
import { KeyCaps, StepFrame } from "./layout";

type Shown = "failed" | "works" | "testing" | "recorded" | "empty";

const TITLES = {
  empty: ["onboarding.shortcut.chooseTitle", "onboarding.shortcut.chooseBody"],
  recorded: ["onboarding.shortcut.recordedTitle", "onboarding.shortcut.recordedBody"],
  failed: ["onboarding.shortcut.recordedTitle", "onboarding.shortcut.recordedBody"],
  testing: ["onboarding.shortcut.testTitle", "onboarding.shortcut.testBody"],
  works: ["onboarding.shortcut.worksTitle", "onboarding.shortcut.worksBody"],
} as const satisfies Record<Shown, readonly [string, string]>;

export function ShortcutStep(props: { host: DesktopHost; leave(): void }) {
  const t = useTranslator(desktopCatalog);
  const keyNames = useTranslator(settingsCatalog);
  const setShortcut = useSetAtom(settingAtoms.shortcut);
  const setSkipped = useSetAtom(shortcutSkippedAtom);
  const { shortcuts } = props.host;
  const recorder = useRef<HTMLButtonElement>(null);
  const [listening, setListening] = useState(false);
  const [pressed, setPressed] = useState<string[]>([]);
  const [recorded, setRecorded] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  const [works, setWorks] = useState(false);
  const [testing, setTesting] = useState(false);
  const [registering, setRegistering] = useState(false);
  const [presses, setPresses] = useState(0);

  useEffect(() => recorder.current?.focus(), []);

  useEffect(() => {
    if (!testing) return;
    return shortcuts.onTriggered(() => setWorks(true));
  }, [testing, shortcuts]);

  const shown: Shown = failed ? "failed" : works ? "works" : testing ? "testing" : recorded ? "recorded" : "empty";
  const display = (text: string) => displayShortcut(text, keyNames);

  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (!listening || event.key === "Tab") return;
    event.preventDefault();
    if (event.key === "Escape") {
      setListening(false);
      setPressed([]);
      return;
    }
    const token = keyToToken(event);
    const list = pressed.includes(token) ? pressed : [...pressed, token];
    const text = list.join("+");
    if (parseShortcut(text)) {
      setRecorded(text);
      setFailed(false);
      setListening(false);
      setPressed([]);
      return;
    }
    setPressed(list);
  };

  const recordAgain = () => {
    setPressed([]);
    setListening(true);
    recorder.current?.focus();
  };

  const register = async (text: string) => {
    setRegistering(true);
    setFailed(false);
    try {
      await shortcuts.register(text);
      setShortcut(text);
      setWorks(false);
      setTesting(true);
      setPresses((n) => n + 1);
    } catch (error) {
      console.error("Failed to register shortcut:", error);
      setFailed(true);
    } finally {
      setRegistering(false);
    }
  };

  const onContinue = () => {
    if (testing) props.leave();
    else if (recorded) void register(recorded);
  };

  const onSecondary = () => {
    if (testing) {
      setTesting(false);
      setWorks(false);
      return;
    }
    setSkipped(true);
    props.leave();
  };

  const [title, body] = TITLES[shown];
  let prompt: string;
  if (listening) prompt = pressed.length > 0 ? display(pressed.join("+")) : t("onboarding.shortcut.listening");
  else prompt = t("onboarding.shortcut.record");

  return (
    <StepFrame
      scene={works ? "cheer" : "shortcut"}
      title={t(title)}
      body={t(body)}
      footer={
        <>
          <button type="button" className="btn btn-ghost" disabled={registering} onClick={onSecondary}>
            {testing ? t("onboarding.back") : t("onboarding.skip")}
          </button>
          <button
            type="button"
            className="btn btn-primary"
            disabled={registering || (!recorded && !testing)}
            aria-busy={registering || undefined}
            onClick={onContinue}
          >
            {t("onboarding.continue")}
          </button>
        </>
      }
    >
      <button
        ref={recorder}
        type="button"
        className={`btn h-auto min-h-16 w-full flex-col ${listening ? "btn-outline btn-primary" : ""}`}
        aria-label={t("onboarding.shortcut.label", { keys: recorded ? display(recorded) : t("onboarding.shortcut.none") })}
        aria-describedby="setup-recorder-hint"
        aria-pressed={listening}
        disabled={testing}
        data-recorder=""
        onClick={() => {
          setListening((on) => !on);
          setPressed([]);
        }}
        onKeyDown={onKeyDown}
        onKeyUp={() => setPressed([])}
        onBlur={() => {
          setListening(false);
          setPressed([]);
        }}
      >
        {recorded && !listening ? (
          <KeyCaps tokens={recorded.split("+")} label={display} lit={works} pressed={testing && !works} pulse={presses} />
        ) : (
          <span>{prompt}</span>
        )}
      </button>
      <p id="setup-recorder-hint" className="sr-only">
        {t("onboarding.shortcut.recorderHint")}
      </p>
      <div className="text-center text-sm" data-shortcut-status={shown}>
        {shown === "failed" && (
          <p role="alert" className="text-error">
            {t("onboarding.shortcut.failed")}
          </p>
        )}
        {shown === "works" && <p role="status">{t("onboarding.shortcut.works")}</p>}
        {shown === "testing" && <p role="status">{t("onboarding.shortcut.waiting")}</p>}
        {shown === "recorded" && (
          <button type="button" className="btn btn-link btn-sm" onClick={recordAgain}>
            {t("onboarding.shortcut.again")}
          </button>
        )}
        {shown === "empty" && <p className="opacity-70">{t("onboarding.shortcut.hint")}</p>}
      </div>
    </StepFrame>
  );
}
