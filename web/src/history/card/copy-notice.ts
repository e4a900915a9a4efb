// What the user is told after a copy: plain success, or which formats could
// not come along.
import type { ClipboardKey, ClipboardTranslate } from "../../i18n/clipboard";

export interface CopyNoticeInput {
  missingTypes: readonly string[];
  /** Formats the host reports as kept, when it knows them. */
  keptFormats?: readonly string[];
  /** The host can copy original formats (native ones included). */
  canCopyOriginal: boolean;
  /** The fallback text of the host's paste notice, when there is one. */
  pasteFallback?: string | null;
}

export type CopyNotice = { tone: "success" | "warning"; message: string };

type FormatName = "text" | "html" | "image" | "figma" | "word" | "excel" | "excalidraw" | "other";
const STANDARD: ReadonlySet<FormatName> = new Set(["text", "html", "image"]);
const FORMAT_KEYS: Readonly<Record<FormatName, ClipboardKey>> = {
  text: "copyNotice.formats.text",
  html: "copyNotice.formats.html",
  image: "copyNotice.formats.image",
  figma: "copyNotice.formats.figma",
  word: "copyNotice.formats.word",
  excel: "copyNotice.formats.excel",
  excalidraw: "copyNotice.formats.excalidraw",
  other: "copyNotice.formats.other",
};

export function formatNameOf(type: string): FormatName {
  if (type.startsWith("public.utf") || type === "public.text" || type === "NSStringPboardType") return "text";
  if (type === "public.html") return "html";
  if (type === "public.png") return "image";
  if (type.startsWith("com.figma.")) return "figma";
  if (type.startsWith("com.microsoft.word")) return "word";
  if (type.startsWith("com.microsoft.excel")) return "excel";
  if (type.includes("excalidraw")) return "excalidraw";
  return "other";
}

// Kept formats come as format types or as the words "text", "HTML" and "image".
function keptName(format: string): FormatName {
  const word = format.toLowerCase();
  return STANDARD.has(word as FormatName) ? (word as FormatName) : formatNameOf(format);
}

function names(list: readonly FormatName[], t: ClipboardTranslate): string[] {
  return [...new Set(list)].map((n) => t(FORMAT_KEYS[n]));
}

function joined(list: readonly string[], t: ClipboardTranslate): string {
  if (list.length <= 1) return list[0] ?? "";
  return t("copyNotice.joinAnd", { head: list.slice(0, -1).join(", "), last: list[list.length - 1]! });
}

const sentence = (text: string) => (text.length === 0 ? text : text[0]!.toUpperCase() + text.slice(1));

/** `t` is the "clipboard" catalog's translator. */
export function copyNotice(input: CopyNoticeInput, t: ClipboardTranslate): CopyNotice {
  if (input.missingTypes.length === 0) {
    const done = t("copyNotice.copiedToClipboard");
    return { tone: "success", message: input.pasteFallback ? `${done} ${input.pasteFallback}` : done };
  }
  const missing = input.missingTypes.map(formatNameOf);
  const native = missing.filter((n) => !STANDARD.has(n));
  const standard = missing.filter((n) => STANDARD.has(n));
  const kept = (input.keptFormats ?? []).map(keptName).filter((n) => STANDARD.has(n));
  const out: string[] = [];
  out.push(kept.length > 0 ? t("copyNotice.copiedKept", { names: joined(names(kept, t), t) }) : t("copyNotice.copiedToClipboardPeriod"));
  if (!input.canCopyOriginal && native.length > 0) {
    out.push(t("copyNotice.desktopOnly", { names: joined(names(native, t), t) }));
  }
  const notCopied = input.canCopyOriginal ? names([...native, ...standard], t) : names(standard, t);
  if (notCopied.length > 0) out.push(t("copyNotice.notCopied", { names: joined(notCopied, t) }));
  return { tone: "warning", message: out.map(sentence).join(" ") };
}
