// Previews show only the start of a long text: 7rem of it is visible, and
// laying out or highlighting half a megabyte on the page's one thread would
// freeze the window.
export const PREVIEW_CODE_POINTS = 10_000;

/** The first `max` code points of a text (a surrogate pair counts once and is never split). */
export function codePointPrefix(text: string, max = PREVIEW_CODE_POINTS): string {
  if (text.length <= max) return text;
  let points = 0;
  let i = 0;
  while (i < text.length && points < max) {
    const unit = text.charCodeAt(i);
    i += unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length ? 2 : 1;
    points++;
  }
  return text.slice(0, i);
}
