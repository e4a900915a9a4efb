// The shortcut text as the user records it: the key-to-token mapping and the
// display form that the settings recorder and first-run setup share, the one
// validation rule (the host's register port applies the same), and the texts
// of the settings window.
import { defineCatalog, type Translate } from "../i18n/catalog";

export { isKeyToken, MODIFIERS, parseShortcut, type Modifier, type ParsedShortcut } from "../desktop/shortcut";

const PUNCTUATION_CODES: Readonly<Record<string, string>> = Object.freeze({
  Backquote: "`",
  BracketLeft: "[",
  BracketRight: "]",
  Comma: ",",
  Equal: "=",
  Minus: "-",
  Period: ".",
  Quote: "'",
  Backslash: "\\",
  Semicolon: ";",
  Slash: "/",
});

/** The token of one key event, from its `key` and `code`. */
export function keyToToken(event: { key: string; code?: string | null }): string {
  const { key } = event;
  const code = event.code ?? "";
  if (key === " ") return "SPACE";
  if (key.toUpperCase().includes("META")) return "SUPER";
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1]!;
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1]!;
  const punctuation = Object.hasOwn(PUNCTUATION_CODES, code) ? PUNCTUATION_CODES[code] : undefined;
  if (punctuation !== undefined) return punctuation;
  // One character counts as one, however many UTF-16 units it takes.
  if ([...key].length === 1 && code !== "") return code.toUpperCase();
  return key.toUpperCase();
}

const KEY_NAMES = {
  SPACE: "shortcut.keys.space",
  SUPER: "shortcut.keys.super",
  SHIFT: "shortcut.keys.shift",
  CONTROL: "shortcut.keys.control",
  ALT: "shortcut.keys.alt",
} as const;
type KeyName = (typeof KEY_NAMES)[keyof typeof KEY_NAMES];

export const settingsCatalog = defineCatalog("settings", {
  settings: {
    title: "Settings",
    goBack: "Go back",
    search: "Search settings",
    clearSearch: "Clear settings search",
    searchNoResults: "No settings found.",
    sections: {
      account: "Account",
      system: "System",
      capture: "Clipboard",
      shortcut: "Shortcut",
      saving: "AI",
      privacy: "Privacy",
      appearance: "Appearance",
      about: "About",
    },
    tabs: {
      label: "Settings categories",
      general: "General",
      enterprise: "Enterprise",
    },
    theme: "Theme",
    launchOnStartup: "Open at login",
    autoUpdate: "Auto update",
    autoUpdateDescription: "Install signed updates when you restart.",
    clipboardIntegration: "Save copied items",
    clipboardControl: "Keep what you copy in Tandrill.",
    clipboardUnavailable: "System clipboard access is unavailable on this device.",
    sourceAttribution: "Record the source app",
    sourceAttributionDescription: "Show which app each item came from. On macOS, this is an estimate.",
    sourceDependsOnClipboard: "Turn on Save copied items first.",
    autoPaste: "Auto paste",
    autoPasteDescription: "Paste into your last app when you pick an item.",
    systemAccess: {
      pasteConsent:
        "Off until you allow it. When you turn this on, your desktop asks whether Tandrill may control the keyboard. Tandrill uses that only to press the paste keys when you select an item.",
    },
    globalShortcut: "Global shortcut",
    unavailable: "Unavailable",
    clipboardCopy: "Clipboard copy",
    clipboardCapture: "Clipboard capture",
    notice: "{message} {fallback}",
    autoTagging: "Tag items with AI",
    autoTaggingDescription: "Sends new copies to Tandrill AI. Nothing is stored.",
    linkPreviews: "Show link previews",
    linkPreviewsDescription: "Gets link images through Tandrill. Nothing is stored.",
    privacy: {
      analytics: "Share account-linked usage analytics",
      errorReporting: "Share crash and error reports",
    },
    version: "Version {version}",
    createdBy: "Made by",
    author: "the Tandrill team",
    separator: "·",
    year: "2025",
    visitWebsite: "Visit website",
    resetAppSettings: "Reset Tandrill",
  },
  autoStartToggle: {
    error: "Couldn’t change Open at login",
  },
  autoPasteToggle: {
    error: "Couldn't change auto paste",
  },
  themeToggle: {
    dark: "Dark",
    system: "System",
    light: "Light",
  },
  shortcutSettingsEntry: {
    input: "Set Tandrill Shortcut",
    apply: "Apply",
    assigned: "Set by your desktop: {keys}",
    error: "Couldn't set this shortcut. Try a different key combination.",
  },
  shortcut: {
    keys: {
      space: "␣ Space",
      super: "⌘ Cmd",
      shift: "⇧ Shift",
      control: "⌃ Ctrl",
      alt: "⌥ Alt",
    },
  },
});

/** The display form: the tokens joined by " + ", the modifiers and SPACE by their names. */
export function displayShortcut(text: string, t: Translate<KeyName> = settingsCatalog.translator()): string {
  return text
    .split("+")
    .map((token) => (Object.hasOwn(KEY_NAMES, token) ? t(KEY_NAMES[token as keyof typeof KEY_NAMES]) : token))
    .join(" + ");
}
