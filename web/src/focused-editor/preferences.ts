// The editor's preferences, one JSON value under the device setting
// "focused_editor_preferences". Reading is lenient: a field outside its
// values takes its default, and anything but an object gives all defaults.
import { getDefaultStore } from "jotai";
import { settingAtoms } from "../settings/registry";

export interface EditorPreferences {
  mode: "visual" | "markdown";
  font: "sans" | "serif" | "mono";
  size: "small" | "standard" | "large";
  width: "narrow" | "comfortable" | "full";
  spellcheck: boolean;
  counts: boolean;
  typewriter: boolean;
}

export const DEFAULT_PREFERENCES: Readonly<EditorPreferences> = Object.freeze({
  mode: "visual",
  font: "sans",
  size: "standard",
  width: "comfortable",
  spellcheck: false,
  counts: true,
  typewriter: false,
});

const CHOICES = {
  mode: ["visual", "markdown"],
  font: ["sans", "serif", "mono"],
  size: ["small", "standard", "large"],
  width: ["narrow", "comfortable", "full"],
} as const;

function choice<K extends keyof typeof CHOICES>(stored: Record<string, unknown>, key: K): EditorPreferences[K] {
  const value = stored[key];
  return (CHOICES[key] as readonly unknown[]).includes(value) ? (value as EditorPreferences[K]) : DEFAULT_PREFERENCES[key];
}

function flag(stored: Record<string, unknown>, key: "spellcheck" | "counts" | "typewriter"): boolean {
  const value = stored[key];
  return typeof value === "boolean" ? value : DEFAULT_PREFERENCES[key];
}

export function readPreferences(stored: unknown): EditorPreferences {
  if (typeof stored !== "object" || stored === null || Array.isArray(stored)) return { ...DEFAULT_PREFERENCES };
  const s = stored as Record<string, unknown>;
  return {
    mode: choice(s, "mode"),
    font: choice(s, "font"),
    size: choice(s, "size"),
    width: choice(s, "width"),
    spellcheck: flag(s, "spellcheck"),
    counts: flag(s, "counts"),
    typewriter: flag(s, "typewriter"),
  };
}

type Store = ReturnType<typeof getDefaultStore>;

export function loadPreferences(store: Store = getDefaultStore()): EditorPreferences {
  return readPreferences(store.get(settingAtoms.focusedEditorPreferences));
}

/** Stores the preferences at once. */
export function storePreferences(preferences: EditorPreferences, store: Store = getDefaultStore()): void {
  store.set(settingAtoms.focusedEditorPreferences, { ...preferences });
}
