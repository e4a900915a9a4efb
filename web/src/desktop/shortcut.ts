// The shortcut text rule the native side applies too.

export const MODIFIERS = ["SUPER", "SHIFT", "CONTROL", "ALT"] as const;
export type Modifier = (typeof MODIFIERS)[number];

export interface ParsedShortcut {
  modifiers: Modifier[];
  key: string;
  /** The quote-free text that is sent to the native side. */
  text: string;
}

const KEY_TOKEN = /^[A-Z0-9`[\],=\-.'\\;/]$/;

export function isKeyToken(part: string): boolean {
  return KEY_TOKEN.test(part);
}

/** The modifiers (in the given order) and the key, or null when the text breaks the rule. */
export function parseShortcut(input: string): ParsedShortcut | null {
  const text = input.replaceAll('"', "");
  const parts = text.split("+");
  if (parts.length < 3 || new Set(parts).size !== parts.length) return null;
  const keys = parts.filter(isKeyToken);
  if (keys.length !== 1) return null;
  const modifiers: Modifier[] = [];
  for (const part of parts) {
    if (isKeyToken(part)) continue;
    if (!(MODIFIERS as readonly string[]).includes(part)) return null;
    modifiers.push(part as Modifier);
  }
  return { modifiers, key: keys[0]!, text };
}
