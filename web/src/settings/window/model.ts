// What the settings window offers on a host: which rows show, how many count
// towards the search field, and the consent switch's rule.
import type { Capabilities, CapabilityNotice, CapabilityNotices } from "../../desktop/capabilities";
import type { ConsentCategory, ConsentValue } from "../../telemetry/consent";
import { isSettingAvailable } from "../registry";

/** The parts of a host the row rules look at. */
export interface RowHost {
  capabilities: Capabilities;
  capabilityNotices?: CapabilityNotices;
  systemPreferences?: { setAutoStart?: unknown };
  shortcuts?: { register?: unknown };
  consent?: { categories: readonly ConsentCategory[] };
}

export interface RowPlan {
  launchAtLogin: boolean;
  autoUpdate: boolean;
  system: boolean;
  capture: boolean;
  sourceAttribution: boolean;
  autoPaste: boolean;
  /** The switch of the auto-paste row is live (else it shows disabled and off). */
  autoPasteLive: boolean;
  shortcutUnavailable: CapabilityNotice | null;
  copyNotice: CapabilityNotice | null;
  captureNotice: CapabilityNotice | null;
  clipboardSection: boolean;
  shortcut: boolean;
  windowManager: boolean;
  consentCategories: readonly ConsentCategory[];
}

export function planRows(host: RowHost): RowPlan {
  const caps = host.capabilities;
  const notices = host.capabilityNotices ?? {};
  const available = (name: Parameters<typeof isSettingAvailable>[0]) => isSettingAvailable(name, caps);
  const launchAtLogin = typeof host.systemPreferences?.setAutoStart === "function" && available("autoStart");
  const autoUpdate = available("autoUpdate");
  const capture = caps.clipboardCapture || !!notices.clipboardCapture;
  const sourceAttribution = available("sourceAttribution");
  const autoPasteLive = available("autoPaste");
  const autoPaste = autoPasteLive || !!notices.autoPaste;
  const shortcutOffered = available("shortcut");
  const shortcutUnavailable = !shortcutOffered && notices.globalShortcut ? notices.globalShortcut : null;
  const copyNotice = notices.copy ?? null;
  const captureNotice = notices.clipboardCapture ?? null;
  return {
    launchAtLogin,
    autoUpdate,
    system: launchAtLogin || autoUpdate,
    capture,
    sourceAttribution,
    autoPaste,
    autoPasteLive,
    shortcutUnavailable,
    copyNotice,
    captureNotice,
    clipboardSection: capture || sourceAttribution || autoPaste || !!shortcutUnavailable || !!copyNotice || !!captureNotice,
    shortcut: typeof host.shortcuts?.register === "function" && shortcutOffered,
    windowManager: caps.windowManagerGuide,
    consentCategories: host.consent?.categories ?? [],
  };
}

/** The rows that count towards the search field: the offered ones, three that always show, and one per consent category. */
export function settingsRowCount(plan: RowPlan): number {
  const offered = [plan.launchAtLogin, plan.autoUpdate, plan.capture, plan.sourceAttribution, plan.autoPaste, plan.shortcut];
  return offered.filter(Boolean).length + 3 + plan.consentCategories.length;
}

/** The search field shows only above eight rows. */
export const showsSearch = (plan: RowPlan) => settingsRowCount(plan) > 8;

/** A switch turns "granted" off and anything else on. */
export function toggledConsent(value: ConsentValue): ConsentValue {
  return value === "granted" ? "denied" : "granted";
}

/** The name a consent category carries in its setting event. */
export const CONSENT_SETTING: Readonly<Record<ConsentCategory, string>> = Object.freeze({
  analytics: "analytics",
  errorReporting: "error_reporting",
});
