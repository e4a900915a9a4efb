// Every user setting: its key, the flag a host must declare before it is
// offered, whether it may sync, and its default.
import type { CapabilityName, Capabilities } from "../desktop/capabilities";
import { readKey, storageAtom } from "./storage-atom";
import { systemPrefersDark } from "./theme";

export type Requirement = CapabilityName | "shortcut" | null;

export const COLLECTION_ICONS = ["folder", "briefcase", "code", "book-open", "star", "heart"] as const;
export type CollectionIcon = (typeof COLLECTION_ICONS)[number];
export type AppMenuIcon = { kind: "builtin"; name: "tandrill" | CollectionIcon } | { kind: "custom"; dataUrl: string };

export const MAX_CUSTOM_ICON_CHARS = 65_536;

export function isValidAppMenuIcon(value: unknown): value is AppMenuIcon {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  if (v.kind === "builtin") return v.name === "tandrill" || (COLLECTION_ICONS as readonly unknown[]).includes(v.name);
  if (v.kind === "custom") {
    return (
      typeof v.dataUrl === "string" &&
      v.dataUrl.length <= MAX_CUSTOM_ICON_CHARS &&
      /^data:image\/png;base64,[A-Za-z0-9+/]+={0,2}$/.test(v.dataUrl)
    );
  }
  return false;
}

export interface SettingEntry {
  key: string;
  requires: Requirement;
  sync: boolean;
}

export const SETTINGS = {
  theme: { key: "theme", requires: null, sync: true },
  maxItems: { key: "max_items", requires: null, sync: true },
  autoStart: { key: "auto_start", requires: "autoStart", sync: false },
  autoUpdate: { key: "auto_update", requires: "appAutoUpdate", sync: false },
  autoPaste: { key: "auto_paste", requires: "autoPaste", sync: false },
  clipboardIntegration: { key: "clipboard_integration_enabled", requires: "clipboardCapture", sync: false },
  autoTagging: { key: "auto_tagging", requires: null, sync: false },
  linkPreviews: { key: "link_previews", requires: null, sync: false },
  shortcut: { key: "shortcut", requires: "shortcut", sync: false },
  sourceAttribution: { key: "source_attribution_enabled", requires: "sourceAttribution", sync: false },
  appMenuIcon: { key: "app_menu_icon", requires: null, sync: false },
  focusedEditorPreferences: { key: "focused_editor_preferences", requires: null, sync: false },
  translucentWindow: { key: "translucent_window", requires: "translucentWindow", sync: false },
  translucentWindowStrength: { key: "translucent_window_strength", requires: "translucentWindow", sync: false },
} as const satisfies Record<string, SettingEntry>;

export type SettingName = keyof typeof SETTINGS;

export function isSettingAvailable(name: SettingName, capabilities: Capabilities): boolean {
  const requires: Requirement = SETTINGS[name].requires;
  if (requires === null) return true;
  if (requires === "shortcut") return capabilities.globalShortcut || capabilities.inPageShortcut;
  return capabilities[requires];
}

const isBool = (v: unknown): v is boolean => typeof v === "boolean";
const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isNullableNumber = (v: unknown): v is number | null => v === null || isNumber(v);
const isNullableText = (v: unknown): v is string | null => v === null || typeof v === "string";
const isNullableObject = (v: unknown): v is Record<string, unknown> | null =>
  v === null || (typeof v === "object" && !Array.isArray(v));

export const DEFAULT_APP_MENU_ICON: AppMenuIcon = { kind: "builtin", name: "tandrill" };

export const settingAtoms = {
  theme: storageAtom<number>({
    key: "theme",
    fallback: () => (systemPrefersDark(globalThis as unknown as Window) ? 1 : 0),
    accept: isNumber,
    readAtStart: false,
  }),
  autoStart: storageAtom({ key: "auto_start", fallback: false, accept: isBool, readAtStart: false }),
  autoUpdate: storageAtom({ key: "auto_update", fallback: true, accept: isBool, readAtStart: true }),
  autoPaste: storageAtom({ key: "auto_paste", fallback: true, accept: isBool, readAtStart: false }),
  clipboardIntegration: storageAtom({ key: "clipboard_integration_enabled", fallback: true, accept: isBool, readAtStart: true }),
  autoTagging: storageAtom({ key: "auto_tagging", fallback: false, accept: isBool, readAtStart: false }),
  linkPreviews: storageAtom({ key: "link_previews", fallback: false, accept: isBool, readAtStart: true }),
  shortcut: storageAtom<string | null>({ key: "shortcut", fallback: null, accept: isNullableText, readAtStart: true }),
  sourceAttribution: storageAtom({ key: "source_attribution_enabled", fallback: false, accept: isBool, readAtStart: true }),
  // An invalid icon is kept as stored; the menu button shows the logo mark for it.
  appMenuIcon: storageAtom<unknown>({ key: "app_menu_icon", fallback: DEFAULT_APP_MENU_ICON, readAtStart: true }),
  focusedEditorPreferences: storageAtom<Record<string, unknown> | null>({
    key: "focused_editor_preferences",
    fallback: null,
    accept: isNullableObject,
    readAtStart: true,
  }),
  translucentWindow: storageAtom({ key: "translucent_window", fallback: true, accept: isBool, readAtStart: true }),
  translucentWindowStrength: storageAtom<number | null>({
    key: "translucent_window_strength",
    fallback: null,
    accept: isNullableNumber,
    readAtStart: true,
  }),
};

export type Entry = "account" | "local";
export const ENTRY_KEY = "tandrill.entry";
export const SHORTCUT_SKIPPED_KEY = "tandrill.shortcutSetupSkipped";
export const ONBOARDING_KEY = "tandrill.desktopOnboarding";

export function parseEntry(text: string | null): Entry | null {
  if (text === null) return null;
  try {
    const v: unknown = JSON.parse(text);
    return v === "account" || v === "local" ? v : null;
  } catch {
    return null;
  }
}

/** Reads "tandrill.entry" straight from local storage. */
export function readEntry(): Entry | null {
  return parseEntry(readKey(ENTRY_KEY));
}

export const entryAtom = storageAtom<Entry | null>({
  key: ENTRY_KEY,
  fallback: null,
  accept: (v): v is Entry => v === "account" || v === "local",
  readAtStart: true,
});

export const shortcutSkippedAtom = storageAtom({ key: SHORTCUT_SKIPPED_KEY, fallback: false, accept: isBool, readAtStart: true });

export type OnboardingState = "started" | "account-complete" | "system-complete" | "ai-complete" | "complete";
export const ONBOARDING_STATES: readonly OnboardingState[] = ["started", "account-complete", "system-complete", "ai-complete", "complete"];

export const onboardingAtom = storageAtom<OnboardingState | null>({
  key: ONBOARDING_KEY,
  fallback: null,
  accept: (v): v is OnboardingState | null => v === null || (ONBOARDING_STATES as readonly unknown[]).includes(v),
  readAtStart: true,
});
