// The General panel: every row of the settings window in page order, each
// under its visibility rule.
import { useAtom, useAtomValue, useSetAtom } from "jotai";
import { ALL_SWITCHES_ON } from "../../history/actions/table";
import { FeedbackButton } from "../../support/button";
import { useEffect, useId, useMemo, useState, useSyncExternalStore } from "react";
import { useAccountPlacements } from "../../app/account-placements";
import { appVersionAtom } from "../../app/app-version";
import { useTandrillApp } from "../../app/providers";
import { useAiConsent } from "../../ai/consent";
import { aiConsentDialogOpenAtom } from "../../ai/state";
import { deployment } from "../../config/deployment";
import type { CapabilityNotice } from "../../desktop/capabilities";
import { messageOf } from "../../desktop/errors";
import type { DesktopHost } from "../../desktop/host";
import { userIdAtom } from "../../history/state";
import { invoke } from "../../host";
import { desktopCatalog } from "../../i18n/desktop";
import { historyCatalog } from "../../i18n/history";
import type { TranslatorOf } from "../../i18n/catalog";
import { useTranslator } from "../../i18n/react";
import { uikitCatalog } from "../../i18n/uikit";
import type { ConsentCategory } from "../../telemetry/consent";
import { notices } from "../../ui/notices";
import { settingAtoms } from "../registry";
import { settingsCatalog } from "../shortcut";
import { applyTheme, resolveTheme, systemPrefersDark, themeNotStored } from "../theme";
import { sendSettingEvent, useClipboardStatus, useSystemAccess } from "./hooks";
import { CONSENT_SETTING, planRows, toggledConsent, type RowPlan } from "./model";
import { Row, SectionTitle, SwitchRow } from "./rows";
import { ShortcutRecorder } from "./shortcut-recorder";
import { useSyncView } from "../../account/react";

export type SettingsDestination = "/" | "/window-manager";

type SettingsT = TranslatorOf<typeof settingsCatalog>;

function noticeText(t: SettingsT, notice: CapabilityNotice): string {
  return notice.fallback ? t("settings.notice", { message: notice.message, fallback: notice.fallback }) : notice.message;
}

/** Row 3 and row 4: launch at login and automatic update. */
function SystemRows(props: { host: DesktopHost; plan: RowPlan; refreshAccess(): Promise<void> }) {
  const { host, plan } = props;
  const t = useTranslator(settingsCatalog);
  const [autoStart, setAutoStart] = useAtom(settingAtoms.autoStart);
  const [autoUpdate, setAutoUpdate] = useAtom(settingAtoms.autoUpdate);
  const [busy, setBusy] = useState(false);
  if (!plan.system) return null;

  const changeAutoStart = async () => {
    const next = !autoStart;
    setBusy(true);
    try {
      await host.systemPreferences.setAutoStart(next);
      sendSettingEvent(host, "auto_start", next);
      await props.refreshAccess();
      setAutoStart(next);
    } catch (error) {
      console.error("Failed to change launch on startup:", error);
      notices.error(t("autoStartToggle.error"));
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <SectionTitle>{t("settings.sections.system")}</SectionTitle>
      {plan.launchAtLogin && (
        <SwitchRow
          name="auto-start"
          label={t("settings.launchOnStartup")}
          checked={autoStart}
          disabled={busy}
          onChange={() => void changeAutoStart()}
        />
      )}
      {plan.autoUpdate && (
        <SwitchRow
          name="auto-update"
          label={t("settings.autoUpdate")}
          tooltip={t("settings.autoUpdateDescription")}
          checked={autoUpdate}
          onChange={() => {
            const next = !autoUpdate;
            setAutoUpdate(next);
            sendSettingEvent(host, "auto_update", next);
          }}
        />
      )}
    </>
  );
}

/** Rows 5 to 10: capture, the source app, auto paste and the clipboard notices. */
function ClipboardRows(props: { host: DesktopHost; plan: RowPlan; pasteAccess: string | undefined; refreshAccess(): Promise<void> }) {
  const { host, plan } = props;
  const caps = host.capabilities;
  const notices_ = host.capabilityNotices ?? {};
  const t = useTranslator(settingsCatalog);
  const clip = useClipboardStatus(host.clipboardSettings);
  const setCapture = useSetAtom(settingAtoms.clipboardIntegration);
  const setSource = useSetAtom(settingAtoms.sourceAttribution);
  const [autoPaste, setAutoPaste] = useAtom(settingAtoms.autoPaste);
  const [pasteBusy, setPasteBusy] = useState(false);
  if (!plan.clipboardSection) return null;

  const captureOn = caps.clipboardCapture && !!clip.status?.clipboardIntegrationEnabled;
  const sourceOn = !!clip.status?.sourceAttributionEnabled;
  const needsConsent = props.pasteAccess === "needs-consent";
  const pasteShown = plan.autoPasteLive && autoPaste && !needsConsent;

  const captureTip = caps.clipboardCapture
    ? t("settings.clipboardControl")
    : notices_.clipboardCapture
      ? noticeText(t, notices_.clipboardCapture)
      : t("settings.clipboardUnavailable");
  const sourceTip = !caps.clipboardCapture
    ? t("settings.clipboardUnavailable")
    : captureOn
      ? t("settings.sourceAttributionDescription")
      : t("settings.sourceDependsOnClipboard");
  const pasteNotice = notices_.autoPaste
    ? noticeText(t, notices_.autoPaste)
    : needsConsent
      ? t("settings.systemAccess.pasteConsent")
      : t("settings.autoPasteDescription");

  const changeAutoPaste = async () => {
    const next = !pasteShown;
    setPasteBusy(true);
    try {
      if (needsConsent) await host.systemPreferences.requestPasteAccess?.();
      await host.systemPreferences.setAutoPaste(next);
      setAutoPaste(next);
      await props.refreshAccess();
      sendSettingEvent(host, "auto_paste", next);
    } catch (error) {
      console.error("Failed to change auto paste:", error);
      notices.error(t("autoPasteToggle.error"));
    } finally {
      setPasteBusy(false);
    }
  };

  return (
    <>
      <SectionTitle>{t("settings.sections.capture")}</SectionTitle>
      {plan.capture && (
        <SwitchRow
          name="capture"
          label={t("settings.clipboardIntegration")}
          tooltip={captureTip}
          checked={captureOn}
          disabled={!caps.clipboardCapture || !clip.status || clip.busy}
          onChange={() => {
            const next = !captureOn;
            void clip.change(
              () => host.clipboardSettings.setClipboardIntegration(next),
              () => {
                setCapture(next);
                sendSettingEvent(host, "clipboard_integration", next);
              },
            );
          }}
        />
      )}
      {plan.sourceAttribution && (
        <SwitchRow
          name="source-attribution"
          label={t("settings.sourceAttribution")}
          tooltip={sourceTip}
          checked={sourceOn}
          disabled={!caps.clipboardCapture || !captureOn || !clip.status || clip.busy}
          onChange={() => {
            const next = !sourceOn;
            void clip.change(
              () => host.clipboardSettings.setSourceAttribution(next),
              () => {
                setSource(next);
                sendSettingEvent(host, "source_attribution", next);
              },
            );
          }}
        />
      )}
      {plan.autoPaste && (
        <SwitchRow
          name="auto-paste"
          label={t("settings.autoPaste")}
          notice={pasteNotice}
          checked={pasteShown}
          disabled={!plan.autoPasteLive || pasteBusy}
          onChange={() => void changeAutoPaste()}
        />
      )}
      {plan.shortcutUnavailable && (
        <Row name="global-shortcut">
          <div className="flex items-center justify-between gap-3 text-sm">
            <span>{t("settings.globalShortcut")}</span>
            <span className="badge badge-sm">{t("settings.unavailable")}</span>
          </div>
          <p className="text-xs opacity-70">{noticeText(t, plan.shortcutUnavailable)}</p>
        </Row>
      )}
      {plan.copyNotice && (
        <Row name="copy-notice">
          <span className="text-sm">{t("settings.clipboardCopy")}</span>
          <p className="text-xs opacity-70">{noticeText(t, plan.copyNotice)}</p>
        </Row>
      )}
      {plan.captureNotice && (
        <Row name="capture-notice">
          <span className="text-sm">{t("settings.clipboardCapture")}</span>
          <p className="text-xs opacity-70">{noticeText(t, plan.captureNotice)}</p>
        </Row>
      )}
    </>
  );
}

/** Row 12's consent card, over the AI layer's consent state. */
function AiConsentCard() {
  const services = useTandrillApp();
  const t = useTranslator(historyCatalog);
  const { signedIn, userId } = useSyncView();
  const client = useMemo(() => services.aiFor?.(signedIn) ?? null, [services, signedIn]);
  const consent = useAiConsent(client, userId, true);
  const openDialog = useSetAtom(aiConsentDialogOpenAtom);
  if (!signedIn && !client) return null;
  return (
    <Row name="ai-consent">
      <div className="flex items-center justify-between gap-3">
        <div className="flex flex-col">
          <span className="text-sm">{t("aiConsent.label")}</span>
          <span className="text-xs opacity-70">{t("aiConsent.required")}</span>
        </div>
        {consent.granted ? (
          <button
            type="button"
            className="btn btn-sm"
            disabled={consent.isRevoking}
            onClick={() => void consent.revoke().catch((error: unknown) => console.error("Failed to turn off AI features:", error))}
          >
            {t("aiConsent.revoke")}
          </button>
        ) : (
          <button type="button" className="btn btn-sm btn-primary" onClick={() => openDialog(true)}>
            {t("aiConsent.allow")}
          </button>
        )}
      </div>
    </Row>
  );
}

function ConsentSwitch(props: { host: DesktopHost; category: ConsentCategory }) {
  const { host, category } = props;
  const t = useTranslator(settingsCatalog);
  const store = host.consent;
  const value = useSyncExternalStore(store.subscribe, () => store.get(category));
  const label = category === "analytics" ? t("settings.privacy.analytics") : t("settings.privacy.errorReporting");
  return (
    <SwitchRow
      name={`consent-${category}`}
      label={label}
      checked={value === "granted"}
      onChange={() => {
        const next = toggledConsent(store.get(category));
        const setting = CONSENT_SETTING[category];
        if (next === "denied") {
          // The last event about analytics leaves before its consent is gone.
          sendSettingEvent(host, setting, false, category === "analytics");
          store.set(category, next);
        } else {
          store.set(category, next);
          sendSettingEvent(host, setting, true);
        }
      }}
    />
  );
}

function StoredSwitch(props: { host: DesktopHost; name: string; setting: "autoTagging" | "linkPreviews"; event: string; label: string; notice: string }) {
  const [value, setValue] = useAtom(settingAtoms[props.setting]);
  return (
    <SwitchRow
      name={props.name}
      label={props.label}
      notice={props.notice}
      checked={value}
      onChange={() => {
        const next = !value;
        setValue(next);
        sendSettingEvent(props.host, props.event, next);
      }}
    />
  );
}

function UninstallSection() {
  const t = useTranslator(desktopCatalog);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const uninstall = () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    // The native side asks for confirmation; a cancel resolves too.
    invoke("uninstall_app").then(
      () => setBusy(false),
      (rejection: unknown) => {
        setError(messageOf(rejection));
        setBusy(false);
      },
    );
  };
  return (
    <>
      <SectionTitle>{t("uninstall.title")}</SectionTitle>
      <Row name="uninstall">
        <p className="text-xs opacity-70">{t("uninstall.body")}</p>
        <button type="button" className="btn btn-sm btn-error btn-outline self-start" aria-disabled={busy} onClick={uninstall}>
          {t("uninstall.action")}
        </button>
        {error !== null && (
          <p role="alert" className="text-xs text-error">
            {error}
          </p>
        )}
      </Row>
    </>
  );
}

const THEMES = [
  { value: 1, key: "themeToggle.dark" },
  { value: 2, key: "themeToggle.system" },
  { value: 0, key: "themeToggle.light" },
] as const;

function ThemeRow() {
  const t = useTranslator(settingsCatalog);
  const [theme, setTheme] = useAtom(settingAtoms.theme);
  const labelId = useId();
  useEffect(() => {
    if (themeNotStored()) setTheme(2);
  }, [setTheme]);
  useEffect(() => {
    const apply = () => applyTheme(resolveTheme(JSON.stringify(theme), systemPrefersDark()));
    apply();
    if (theme === 0 || theme === 1) return;
    let query: MediaQueryList;
    try {
      query = window.matchMedia("(prefers-color-scheme: dark)");
    } catch {
      return;
    }
    query.addEventListener("change", apply);
    return () => query.removeEventListener("change", apply);
  }, [theme]);
  return (
    <Row name="theme">
      <div className="flex items-center justify-between gap-3">
        <span id={labelId} className="text-sm">
          {t("settings.theme")}
        </span>
        <div role="group" aria-labelledby={labelId} className="join">
          {THEMES.map((choice) => (
            <button
              key={choice.value}
              type="button"
              className={`btn btn-xs join-item ${theme === choice.value ? "btn-active" : ""}`}
              aria-pressed={theme === choice.value}
              onClick={() => setTheme(choice.value)}
            >
              {t(choice.key)}
            </button>
          ))}
        </div>
      </div>
    </Row>
  );
}

function AboutBlock(props: { host: DesktopHost }) {
  const t = useTranslator(settingsCatalog);
  const version = useAtomValue(appVersionAtom);
  return (
    <>
      <SectionTitle>{t("settings.sections.about")}</SectionTitle>
      <Row name="about">
        {version !== null && <span className="text-sm">{t("settings.version", { version })}</span>}
        <span className="text-xs opacity-70">
          {t("settings.createdBy")} {t("settings.author")} {t("settings.separator")} {t("settings.year")}
        </span>
        <button
          type="button"
          className="btn btn-sm btn-link self-start px-0"
          onClick={() =>
            props.host.urls.openUrl(deployment.siteOrigin).catch((error: unknown) => console.error("Failed to open the website:", error))
          }
        >
          {t("settings.visitWebsite")}
        </button>
        <span className="flex gap-1">
          {ALL_SWITCHES_ON.bugReport && <FeedbackButton kind="bugReport" />}
          {ALL_SWITCHES_ON.featureRequest && <FeedbackButton kind="featureRequest" />}
        </span>
      </Row>
    </>
  );
}

export function GeneralPanel(props: { navigate(to: SettingsDestination): void; enterpriseView: boolean }) {
  const { host } = useTandrillApp();
  const placements = useAccountPlacements();
  const t = useTranslator(settingsCatalog);
  const tu = useTranslator(uikitCatalog);
  const plan = useMemo(() => planRows(host), [host]);
  const { access, refresh } = useSystemAccess(host.systemPreferences?.readSystemAccess);
  const shortcutTitle = useId();
  const AccountSection = placements.accountSection;
  const InvitationCard = placements.invitationCard;
  const ResetFooter = placements.resetFooter;

  return (
    <>
      {AccountSection && (
        <div data-settings-placement="account">
          <AccountSection />
        </div>
      )}
      {InvitationCard && !props.enterpriseView && (
        <div data-settings-placement="invitation">
          <InvitationCard />
        </div>
      )}
      <SystemRows host={host} plan={plan} refreshAccess={refresh} />
      <ClipboardRows host={host} plan={plan} pasteAccess={access?.pasteAccess} refreshAccess={refresh} />
      {plan.shortcut && (
        <>
          <SectionTitle id={shortcutTitle}>{t("settings.sections.shortcut")}</SectionTitle>
          <ShortcutRecorder
            labelledBy={shortcutTitle}
            assigned={access?.assignedShortcut}
            register={async (text) => {
              await host.shortcuts.register(text);
              await refresh();
            }}
          />
        </>
      )}
      <SectionTitle>{t("settings.sections.saving")}</SectionTitle>
      <AiConsentCard />
      <StoredSwitch
        host={host}
        name="auto-tagging"
        setting="autoTagging"
        event="auto_tagging"
        label={t("settings.autoTagging")}
        notice={t("settings.autoTaggingDescription")}
      />
      <SectionTitle>{t("settings.sections.privacy")}</SectionTitle>
      <StoredSwitch
        host={host}
        name="link-previews"
        setting="linkPreviews"
        event="link_previews"
        label={t("settings.linkPreviews")}
        notice={t("settings.linkPreviewsDescription")}
      />
      {plan.consentCategories.map((category) => (
        <ConsentSwitch key={category} host={host} category={category} />
      ))}
      {plan.windowManager && (
        <>
          <SectionTitle>{tu("windowManagerOffer.settings.titleGeneric")}</SectionTitle>
          <Row name="window-manager">
            <p className="text-xs opacity-70">{tu("windowManagerOffer.manual.settings.body")}</p>
            <button type="button" className="btn btn-sm self-start" onClick={() => props.navigate("/window-manager")}>
              {tu("windowManagerOffer.actions.showGuide")}
            </button>
          </Row>
        </>
      )}
      <UninstallSection />
      <SectionTitle>{t("settings.sections.appearance")}</SectionTitle>
      <ThemeRow />
      <AboutBlock host={host} />
      {ResetFooter && (
        <div data-settings-placement="reset">
          <ResetFooter />
        </div>
      )}
    </>
  );
}
