// The nine rich format handlers, the page's twins of the native ones.
import { useMemo, type MouseEvent, type ReactNode } from "react";
import { clipboardCatalog } from "../i18n/clipboard";
import { useTranslator } from "../i18n/react";
import { DRAWING_FORMAT_TYPES, type RichItem } from "../model";
import { buildHtmlPreview } from "./html-preview";
import type { FormatHandler, FormatRenderProps } from "./registry";

const lower = (types: readonly string[]) => types.map((t) => t.toLowerCase());
const hasText = (item: RichItem) => item.text !== null && item.text !== undefined;
const hasHtml = (item: RichItem) => item.html !== null && item.html !== undefined;
const DRAWING_TYPE_MEMBER = /"type"[ \t]*:[ \t]*"excalidraw\/clipboard"/;

function structureOf(item: RichItem): { kind?: unknown; tables?: unknown; elements?: unknown } | null {
  const s = item.structure;
  return typeof s === "object" && s !== null ? (s as { kind?: unknown }) : null;
}

/** The format types of a rich item. */
export function formatTypes(item: RichItem): string[] {
  return (item.formats ?? []).map((f) => f.type).filter((t): t is string => typeof t === "string");
}

// A link inside a preview is shown, never followed, and a click on it does not reach the card.
function holdLinks(event: MouseEvent<HTMLElement>) {
  const target = event.target as Element | null;
  if (target?.closest?.("a")) {
    event.preventDefault();
    event.stopPropagation();
  }
}

function HtmlView(props: { item: RichItem; urls: Readonly<Record<string, string>> }) {
  const t = useTranslator(clipboardCatalog);
  const unavailable = t("nativeFormats.htmlImageUnavailable");
  const preview = useMemo(() => buildHtmlPreview(props.item, props.urls, unavailable), [props.item, props.urls, unavailable]);
  return (
    <div className="rich-html prose prose-sm max-w-none" onClick={holdLinks} dangerouslySetInnerHTML={{ __html: preview.html }} />
  );
}

const cellText = (cell: unknown) => (cell === null || cell === undefined ? "" : String(cell));

function Tables(props: { tables: unknown[] }) {
  return (
    <div className="rich-tables">
      {props.tables.map((table, ti) => {
        const rows = Array.isArray((table as { rows?: unknown })?.rows) ? ((table as { rows: unknown[] }).rows) : [];
        return (
          <table key={ti} className="table table-xs">
            <tbody>
              {rows.map((row, ri) => (
                <tr key={ri}>
                  {(Array.isArray(row) ? row : [row]).map((cell, ci) => (
                    <td key={ci}>{cellText(cell)}</td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        );
      })}
    </div>
  );
}

interface SceneElement {
  id?: unknown;
  type?: unknown;
  text?: unknown;
}

function Scene(props: { elements: SceneElement[]; imagesNode: ReactNode }) {
  const t = useTranslator(clipboardCatalog);
  const counts = new Map<string, number>();
  for (const el of props.elements) {
    const type = typeof el?.type === "string" ? el.type : "unknown";
    counts.set(type, (counts.get(type) ?? 0) + 1);
  }
  return (
    <figure className="rich-scene">
      <figcaption className="text-xs">{t("nativeFormats.sceneTitle")}</figcaption>
      <ul className="rich-scene-counts">
        {[...counts].map(([type, n]) => (
          <li key={type}>
            {type}: {n}
          </li>
        ))}
      </ul>
      <ul className="rich-scene-elements">
        {props.elements.map((el, i) => {
          const text = typeof el?.text === "string" && el.text.length > 0 ? el.text : null;
          return (
            <li key={typeof el?.id === "string" ? el.id : String(i)}>
              <span>{typeof el?.type === "string" ? el.type : "unknown"}</span>
              {text !== null ? <span> {text}</span> : null}
            </li>
          );
        })}
      </ul>
      {props.imagesNode}
    </figure>
  );
}

type CaptionKey = "nativeFormats.wordSource" | "nativeFormats.excelSource" | "nativeFormats.figmaSource";

function Caption(props: { textKey: CaptionKey }) {
  const t = useTranslator(clipboardCatalog);
  return <p className="rich-caption text-xs">{t(props.textKey)}</p>;
}

const caption = (textKey: CaptionKey) => () => ({ node: <Caption textKey={textKey} />, supplementary: true });

export const FORMAT_HANDLERS: readonly FormatHandler[] = [
  {
    id: "plain-text",
    matches: (_types, item) => hasText(item),
    Render: ({ item }) => (item.text ? { node: <div className="whitespace-pre-wrap break-words">{item.text}</div> } : null),
  },
  {
    id: "image",
    matches: (_types, item) => (item.images?.length ?? 0) > 0,
  },
  {
    id: "html",
    matches: (_types, item) => hasHtml(item),
    Render: ({ item, urls }: FormatRenderProps) => {
      // The ids are worked out here too, so that the card knows which images the HTML already shows.
      const { consumedAssetIds } = buildHtmlPreview(item, urls, "");
      return { node: <HtmlView item={item} urls={urls} />, consumedAssetIds };
    },
  },
  {
    id: "rtf",
    dependsOn: ["html"],
    matches: (types) => lower(types).some((t) => t.includes("rtf")),
  },
  {
    id: "tsv-table",
    dependsOn: ["plain-text"],
    matches: (_types, item) => hasText(item) && item.text!.includes("\t"),
    Render: ({ item }) => {
      const s = structureOf(item);
      if (s?.kind !== "table" || hasHtml(item) || !Array.isArray(s.tables)) return null;
      return { node: <Tables tables={s.tables} /> };
    },
  },
  {
    id: "excalidraw",
    dependsOn: ["plain-text"],
    matches: (types, item) =>
      hasText(item) &&
      (lower(types).some((t) => DRAWING_FORMAT_TYPES.includes(t)) || DRAWING_TYPE_MEMBER.test(item.text!.slice(0, 512))),
    Render: ({ item, imagesNode }) => {
      const s = structureOf(item);
      if (s?.kind !== "excalidraw" || hasHtml(item)) return null;
      const elements = Array.isArray(s.elements) ? (s.elements as SceneElement[]) : [];
      return { node: <Scene elements={elements} imagesNode={imagesNode} />, embedsImages: true };
    },
  },
  {
    id: "office-word",
    dependsOn: ["html"],
    matches: (types) => lower(types).some((t) => t.startsWith("com.microsoft.word")),
    Render: caption("nativeFormats.wordSource"),
  },
  {
    id: "office-excel",
    dependsOn: ["tsv-table"],
    matches: (types) => lower(types).some((t) => t.startsWith("com.microsoft.excel")),
    Render: caption("nativeFormats.excelSource"),
  },
  {
    id: "figma",
    matches: (types) => lower(types).some((t) => t.includes("figma")),
    Render: caption("nativeFormats.figmaSource"),
  },
];
