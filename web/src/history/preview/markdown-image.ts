// Images that rendered markdown may show: inline data images, or references
// relative to the page. Every other image is dropped, so that a reply or a
// copy cannot make the page fetch an address of its choosing.

const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:/;
// Backslash, DEL, C0 controls and any blank.
const FORBIDDEN = /[\\\u007f\u0000-\u001f\s]/u;

function isRelative(src: string): boolean {
  return !src.startsWith("//") && !SCHEME.test(src) && !FORBIDDEN.test(src);
}

export function isAllowedMarkdownImage(src: unknown): src is string {
  if (typeof src !== "string" || src.length === 0) return false;
  if (/^data:image\//i.test(src)) return true;
  if (!isRelative(src)) return false;
  let decoded: string;
  try {
    decoded = decodeURIComponent(src);
  } catch {
    return false;
  }
  // A decoded blank is a file name's; a decoded scheme, "//" or control is a disguise.
  return !/[\\\u007f\u0000-\u001f]/u.test(decoded) && !decoded.startsWith("//") && !SCHEME.test(decoded);
}
