// The page's own check of a text before it asks to save it. It refuses what
// the native side would answer "Invalid text" to, so such a save is never
// sent.

export type TextCheck = "empty" | "nul" | "tooLarge" | null;

/** The largest text a copy may hold, in UTF-8 bytes. */
export const MAX_TEXT_BYTES = 524_288;
/** Visual editing stops above this many UTF-8 bytes. */
export const MAX_VISUAL_BYTES = 65_536;

export function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        i++;
      } else bytes += 3;
    } else bytes += 3;
  }
  return bytes;
}

// The trim leaves U+0085 (NEXT LINE) in place, but it is Unicode White_Space,
// and the native side counts a text of nothing else as blank.
const NEXT_LINE = /\u0085/g;

export function checkText(text: string): TextCheck {
  if (text.replace(NEXT_LINE, "").trim() === "") return "empty";
  if (text.includes("\u0000")) return "nul";
  if (utf8Length(text) > MAX_TEXT_BYTES) return "tooLarge";
  return null;
}
