// Rich HTML from other applications, cut down to text formatting, lists,
// tables, links and the copy's own images before it is shown or handed out.
import DOMPurify, { type DOMPurify as Purifier } from "dompurify";

const ALLOWED_TAGS = [
  "p", "br", "div", "span", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "li", "b", "strong", "i", "em", "u", "s",
  "code", "pre", "blockquote", "table", "thead", "tbody", "tfoot", "tr", "th", "td", "a", "img",
];
// Removed with everything inside them: their content is code or a scene, not text.
const FORBIDDEN_WITH_CONTENT = ["style", "script", "form", "iframe", "object", "embed", "svg", "math"];
const ALLOWED_ATTR = ["style", "href", "src", "alt", "rowspan", "colspan", "rel"];

const ASSET_SRC = /^tandrill-asset:[A-Za-z0-9_-]{1,64}$/;
const SPAN = /^[1-9][0-9]{0,2}$/;
const HEX_COLOUR = /^#[0-9a-f]{3,8}$/i;
const COMPONENT = "\\s*\\d{1,3}\\s*";
const ALPHA = "\\s*(?:0|1|0?\\.\\d+)\\s*";
const RGB = new RegExp(`^rgb\\(${COMPONENT},${COMPONENT},${COMPONENT}\\)$`, "i");
const RGBA = new RegExp(`^rgba\\(${COMPONENT},${COMPONENT},${COMPONENT},${ALPHA}\\)$`, "i");
const FONT_SIZE = /^(\d{1,2}(?:\.\d+)?)(px|pt)$/i;

const oneOf = (...words: string[]) => (v: string) => words.includes(v.toLowerCase());
const colour = (v: string) => HEX_COLOUR.test(v) || RGB.test(v) || RGBA.test(v);

const STYLE_RULES: Record<string, (value: string) => boolean> = {
  "font-weight": (v) => oneOf("normal", "bold")(v) || /^[1-9]00$/.test(v),
  "font-style": oneOf("normal", "italic"),
  "text-decoration": oneOf("none", "underline", "line-through"),
  "text-align": oneOf("left", "center", "right", "justify"),
  color: colour,
  "background-color": colour,
  "font-size": (v) => {
    const m = FONT_SIZE.exec(v);
    if (!m) return false;
    const n = Number(m[1]);
    return n >= 8 && n <= 48;
  },
};

/** The declarations of a style attribute that the policy keeps, written one way. */
export function cleanStyle(style: string): string {
  const kept: string[] = [];
  for (const declaration of style.split(";")) {
    const colon = declaration.indexOf(":");
    if (colon < 0) continue;
    const name = declaration.slice(0, colon).trim().toLowerCase();
    const value = declaration.slice(colon + 1).trim();
    const rule = Object.hasOwn(STYLE_RULES, name) ? STYLE_RULES[name] : undefined;
    if (rule && rule(value)) kept.push(`${name}: ${value}`);
  }
  return kept.join("; ");
}

function allowedHref(href: string): boolean {
  let url: URL;
  try {
    url = new URL(href);
  } catch {
    return false;
  }
  return url.protocol === "http:" || url.protocol === "https:" || url.protocol === "mailto:";
}

let purifier: Purifier | null | undefined;

function instance(): Purifier | null {
  if (purifier !== undefined) return purifier;
  const made = typeof window === "undefined" ? null : DOMPurify(window);
  if (!made || !made.isSupported) return (purifier = null);
  made.addHook("afterSanitizeAttributes", (node) => {
    const style = node.getAttribute("style");
    if (style !== null) {
      const cleaned = cleanStyle(style);
      if (cleaned) node.setAttribute("style", cleaned);
      else node.removeAttribute("style");
    }
    const href = node.getAttribute("href");
    if (href !== null && !allowedHref(href.trim())) node.removeAttribute("href");
    const src = node.getAttribute("src");
    if (src !== null && !ASSET_SRC.test(src.trim())) node.removeAttribute("src");
    for (const span of ["rowspan", "colspan"]) {
      const value = node.getAttribute(span);
      if (value !== null && !SPAN.test(value)) node.removeAttribute(span);
    }
    if (node.tagName === "A") node.setAttribute("rel", "noreferrer");
  });
  return (purifier = made);
}

/** The HTML reduced to the rich HTML policy; "" when no sanitiser can run here. */
export function sanitizeRichHtml(html: string): string {
  const p = instance();
  if (!p) return "";
  return p.sanitize(html, {
    ALLOWED_TAGS,
    ALLOWED_ATTR,
    FORBID_TAGS: FORBIDDEN_WITH_CONTENT,
    ADD_FORBID_CONTENTS: FORBIDDEN_WITH_CONTENT,
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
    // Only href and src carry addresses; the numeric and keyword attributes skip the address test.
    ALLOWED_URI_REGEXP: /^(?:https?:|mailto:|tandrill-asset:)/i,
    ADD_URI_SAFE_ATTR: ["rowspan", "colspan", "rel"],
    RETURN_TRUSTED_TYPE: false,
  }) as string;
}
