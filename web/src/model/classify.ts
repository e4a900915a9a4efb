// The page decides a new copy's type before the store sees it; the store keeps
// what the page sends, so these rules are the ones that count.
import { fencedBlock } from "../lib/item";
import { DRAWING_FORMAT_TYPES, type ItemType, type RichClipboardContent, type RichFormat, type RichItem, type RichSubType } from "./types";

export const LINK_MAX_LENGTH = 2048;
export const JSON_CODE_MAX_LENGTH = 65_536;
export const MARKUP_SCAN_LENGTH = 65_536;

const WEB_SCHEMES = new Set(["http:", "https:", "ftp:", "ftps:"]);
const OTHER_SCHEMES = new Set(["mailto:", "tel:", "sms:"]);
// Whitespace, controls, the double quote and the characters a URL never holds bare.
const LINK_FORBIDDEN = /[\s\u0000-\u001f\u007f-\u009f"<>`\\^{}|]/u;
const MAILTO = /^mailto:([^\s,;?@]+)@([^\s,;?@]+)(\?\S*)?$/i;
const PHONE = /^(?:tel|sms):\+?[0-9][0-9A-Za-z().;=-]{2,}$/i;

/** Whether a text is one link the history can open. */
export function isLink(text: string): boolean {
  const t = text.trim();
  if (t.length === 0 || t.length > LINK_MAX_LENGTH || LINK_FORBIDDEN.test(t)) return false;
  let url: URL;
  try {
    url = new URL(t);
  } catch {
    return false;
  }
  const scheme = url.protocol.toLowerCase();
  if (WEB_SCHEMES.has(scheme)) {
    const prefix = scheme + "//";
    return t.slice(0, prefix.length).toLowerCase() === prefix && url.hostname.length > 0;
  }
  if (!OTHER_SCHEMES.has(scheme)) return false;
  if (scheme === "mailto:") {
    const m = MAILTO.exec(t);
    return !!m && m[2]!.includes(".");
  }
  return PHONE.test(t);
}

const STRONG_TAGS =
  "a|img|table|ul|ol|li|dl|h[1-6]|blockquote|pre|code|strong|b|em|i|u|s|strike|del|ins|mark|sup|sub|hr|figure|picture|svg|video|audio|iframe|input|button|details";
const STRONG_TAG = new RegExp(`<(?:${STRONG_TAGS})(?=[\\s>/])`, "i");

/** Whether the start of an HTML text opens a tag that carries formatting or structure. */
export function hasRichMarkup(html: string | null | undefined): boolean {
  if (typeof html !== "string") return false;
  return STRONG_TAG.test(html.slice(0, MARKUP_SCAN_LENGTH));
}

const PLAIN_TEXT_LIKE = /plain-text|^public\.text$|nsstring|utf8|utf16/i;
const IMAGE_LIKE = /image|png|jpeg|tiff/i;
const STRONG_FORMAT = /com\.microsoft|openxml|spreadsheetml|wordprocessingml|excalidraw|figma|pdf|opendocument/i;

const isAvailable = (f: RichFormat) => f.status !== "unavailable";
const items = (rich: RichClipboardContent) => rich.items ?? [];
const formatsOf = (item: RichItem) => item.formats ?? [];
const structureKind = (item: RichItem): string | null => {
  const s = item.structure as { kind?: unknown } | null | undefined;
  return s && typeof s === "object" && typeof s.kind === "string" ? s.kind : null;
};

export type RichStrength = "none" | "weak" | "strong";

/** How much the rich formats add over the copy's text. */
export function richStrength(rich: RichClipboardContent | null | undefined): RichStrength {
  if (!rich || rich.textEdited) return "none";
  for (const item of items(rich)) {
    if ((item.structure !== null && item.structure !== undefined) || hasRichMarkup(item.html)) return "strong";
  }
  let weak = false;
  for (const item of items(rich)) {
    for (const f of formatsOf(item)) {
      if (!isAvailable(f) || typeof f.type !== "string") continue;
      if (PLAIN_TEXT_LIKE.test(f.type) || IMAGE_LIKE.test(f.type)) continue;
      if (STRONG_FORMAT.test(f.type)) return "strong";
      if (/rtf/i.test(f.type)) weak = true;
    }
  }
  return weak ? "weak" : "none";
}

/** The sub type that names a rich copy's most telling format, or null. */
export function richSubType(rich: RichClipboardContent | null | undefined): RichSubType | null {
  if (!rich || rich.textEdited) return null;
  for (const item of items(rich)) {
    const available = formatsOf(item).filter((f) => isAvailable(f) && typeof f.type === "string");
    const kind = structureKind(item);
    if (kind === "excalidraw" || available.some((f) => DRAWING_FORMAT_TYPES.includes(f.type.toLowerCase()))) {
      return "excalidraw";
    }
    if (kind === "table" && (item.html === null || item.html === undefined) && (item.text ?? "").includes("\t")) {
      return "tsv-table";
    }
    for (const f of available) {
      const type = f.type.toLowerCase();
      if (type.includes("figma")) return "figma";
      if (type.startsWith("com.microsoft.word")) return "office-word";
      if (type.startsWith("com.microsoft.excel")) return "office-excel";
      if ((type === "public.html" || type === "text/html") && hasRichMarkup(item.html)) return "html";
    }
  }
  return null;
}

/** A JSON document worth showing as code: a non-empty object, or a non-empty array of objects. */
export function isJsonDocument(text: string): boolean {
  if (text.length > JSON_CODE_MAX_LENGTH) return false;
  const braces = text.startsWith("{") && text.endsWith("}");
  const brackets = text.startsWith("[") && text.endsWith("]");
  if (!braces && !brackets) return false;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return false;
  }
  const isObject = (v: unknown) => typeof v === "object" && v !== null && !Array.isArray(v);
  if (Array.isArray(value)) return value.length > 0 && value.every(isObject);
  return isObject(value) && Object.keys(value as object).length > 0;
}

const MARKUP_START = /^(?:<!DOCTYPE\s|<\?xml\s|<[A-Za-z][A-Za-z0-9:._-]*(?:\s|\/?>))/i;
const MARKUP_CLOSE = /<\/[A-Za-z][A-Za-z0-9:._-]*\s*>|\/>/;

/** Whether a text looks like an HTML or XML document or fragment. */
export function looksLikeMarkup(text: string): boolean {
  return MARKUP_START.test(text) && MARKUP_CLOSE.test(text);
}

export interface CaptureFacts {
  text?: string | null;
  image?: string | null;
  richContent?: RichClipboardContent | null;
  fileCount?: number;
}

export interface Classification {
  type: ItemType | null;
  subType: string | null;
  confidence: 0 | 1;
}

const typed = (type: ItemType, subType: string | null = null): Classification => ({ type, subType, confidence: 1 });

export function classifyCapture(capture: CaptureFacts): Classification {
  const rich = capture.richContent ?? null;
  if ((capture.fileCount ?? 0) > 0) return typed("files");
  if (richStrength(rich) === "strong") return typed("rich_content", richSubType(rich));
  const richImage = !!rich && items(rich).some((i) => (i.images?.length ?? 0) > 0);
  if (capture.image || richImage) return typed("image");
  const text = capture.text ?? "";
  if (isLink(text)) return typed("link");
  const trimmed = text.trim();
  const fence = fencedBlock(trimmed);
  if (fence) return typed("code", fence.language || null);
  if (isJsonDocument(trimmed) || looksLikeMarkup(trimmed)) return typed("code");
  return { type: null, subType: null, confidence: 0 };
}
