// The provenance line of a copy made by an AI action from another copy.
import { FileText, Image as ImageIcon, Languages, ScanText, Sparkles, type LucideIcon } from "lucide-react";
import type { HistoryTranslate } from "../../i18n/history";
import { historyCatalog } from "../../i18n/history";
import { itemsCatalog } from "../../i18n/items";
import { useTranslator } from "../../i18n/react";
import type { Item } from "../../model";
import type { ItemsKey } from "../../i18n/items";
import { derivationKindOf, KIND_WORD_KEYS, type DerivationKind } from "./labels";
import type { ProvenanceSourceProps } from "./types";

/** Accent colour per derivation kind; the derivation rail draws its links in it too. */
export const DERIVATION_ACCENTS: Readonly<Record<DerivationKind, string>> = {
  rephrased: "#8b5cf6",
  ocr_extracted: "#0ea5e9",
  image_description: "#f59e0b",
  translated_text: "#10b981",
};

const PROVENANCE_KEYS: Readonly<Record<DerivationKind, ItemsKey>> = {
  rephrased: "provenance.rephrased",
  ocr_extracted: "provenance.ocrExtracted",
  image_description: "provenance.imageDescription",
  translated_text: "provenance.translated",
};

const ICONS: Readonly<Record<DerivationKind, LucideIcon>> = {
  rephrased: Sparkles,
  ocr_extracted: ScanText,
  image_description: ImageIcon,
  translated_text: Languages,
};

/** The source button's name: "Source of {kind} item, {date}". */
export function sourceOfLabel(kind: DerivationKind, date: string, t: HistoryTranslate): string {
  return t("copy.sourceOf", { kind: t(KIND_WORD_KEYS[kind]), date });
}

export function Provenance(props: {
  item: Item;
  dateText: string;
  renderSourceButton?: ((props: ProvenanceSourceProps) => React.ReactNode) | undefined;
}) {
  const items = useTranslator(itemsCatalog);
  const t = useTranslator(historyCatalog);
  const kind = derivationKindOf(props.item);
  if (!kind) return null;
  const Icon = ICONS[kind] ?? FileText;
  const target = kind === "translated_text" && typeof props.item.targetLanguage === "string" ? props.item.targetLanguage : null;
  const sourceId = typeof props.item.sourceItemId === "string" && props.item.sourceItemId.length > 0 ? props.item.sourceItemId : null;
  return (
    <div className="card-provenance flex items-center gap-1 text-xs" data-derivation={kind} style={{ color: DERIVATION_ACCENTS[kind] }}>
      <Icon size={12} aria-hidden />
      <span className="font-semibold">{items(PROVENANCE_KEYS[kind])}</span>
      {target ? <span className="card-provenance-detail uppercase">{target}</span> : null}
      <span aria-hidden>·</span>
      {sourceId ? (
        props.renderSourceButton ? (
          props.renderSourceButton({ item: props.item, sourceItemId: sourceId, label: sourceOfLabel(kind, props.dateText, t) })
        ) : (
          <span className="card-provenance-source">{items("provenance.source")}</span>
        )
      ) : (
        <span className="card-provenance-source">{items("provenance.sourceDeleted")}</span>
      )}
    </div>
  );
}
