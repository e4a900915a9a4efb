// The accessible names of cards. Labels are cut by code points so that an
// emoji at the cut stays whole.
import type { HistoryKey, HistoryTranslate } from "../../i18n/history";
import type { Item } from "../../model";
import type { ActivationMode } from "./types";

export const LABEL_LENGTH = 60;

export const DERIVATION_KINDS = ["rephrased", "ocr_extracted", "translated_text", "image_description"] as const;
export type DerivationKind = (typeof DERIVATION_KINDS)[number];

/** The catalog word of each derivation kind ("kind.*", "kindWord.*"). */
/** The history keys naming each derivation kind, as a noun ("kind") and as a word inside a sentence ("kindWord"). */
export const KIND_KEYS: Readonly<Record<DerivationKind, HistoryKey>> = {
  rephrased: "kind.rephrased",
  ocr_extracted: "kind.ocrExtracted",
  translated_text: "kind.translatedText",
  image_description: "kind.imageDescription",
};
export const KIND_WORD_KEYS: Readonly<Record<DerivationKind, HistoryKey>> = {
  rephrased: "kindWord.rephrased",
  ocr_extracted: "kindWord.ocrExtracted",
  translated_text: "kindWord.translatedText",
  image_description: "kindWord.imageDescription",
};

export function derivationKindOf(item: Item): DerivationKind | null {
  const kind = item.derivationKind;
  return typeof kind === "string" && (DERIVATION_KINDS as readonly string[]).includes(kind) ? (kind as DerivationKind) : null;
}

/**
 * The text a copy shows and copies: rich content's edited text, else its
 * text, else the texts of its rich items joined by a blank line.
 */
export function displayText(item: Pick<Item, "text" | "richContent">): string {
  const rich = item.richContent;
  if (rich?.textEdited && typeof item.text === "string") return item.text;
  if (typeof item.text === "string" && item.text.length > 0) return item.text;
  if (!rich) return "";
  return (rich.items ?? [])
    .map((i) => (typeof i.text === "string" ? i.text : ""))
    .filter((t) => t.length > 0)
    .join("\n\n");
}

/** Runs of white space become one blank; more than `max` code points are cut and end with "…". */
export function shortLabel(text: string, max = LABEL_LENGTH): string {
  const collapsed = text.replace(/\s+/gu, " ").trim();
  const points = Array.from(collapsed);
  return points.length > max ? `${points.slice(0, max).join("")}…` : collapsed;
}

export function hasImage(item: Pick<Item, "image" | "richContent">): boolean {
  if (item.image) return true;
  return (item.richContent?.items ?? []).some((i) => (i.images?.length ?? 0) > 0);
}

/** The card's name: its text, or what kind of copy it is and when it was made. */
export function cardLabel(item: Item, dateText: string, activation: ActivationMode, t: HistoryTranslate): string {
  const text = shortLabel(displayText(item));
  let label: string;
  if (text.length > 0) label = text;
  else {
    const kind = derivationKindOf(item);
    if (kind) label = t("copy.kindDated", { kind: t(KIND_KEYS[kind]), date: dateText });
    else if (hasImage(item)) label = t("copy.imageDated", { date: dateText });
    else label = t("copy.plainDated", { date: dateText });
  }
  if (activation === "paste") return `${label}. ${t("item.activatePaste")}`;
  if (activation === "copy") return `${label}. ${t("item.activateCopy")}`;
  return label;
}
