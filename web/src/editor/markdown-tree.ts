// The Markdown tree behind the visual-mode rule: CommonMark with the GitHub
// extensions and math, parsed by mdast, never by the editing engine.
import type { Nodes, Root } from "mdast";
import { fromMarkdown } from "mdast-util-from-markdown";
import { gfmFromMarkdown } from "mdast-util-gfm";
import { mathFromMarkdown } from "mdast-util-math";
import { gfm } from "micromark-extension-gfm";
import { math } from "micromark-extension-math";
import { MAX_VISUAL_BYTES, utf8Length } from "../focused-editor/check";

/** The node types the visual editor writes back faithfully. */
export const VISUAL_NODE_TYPES: ReadonlySet<string> = new Set([
  "root",
  "paragraph",
  "heading",
  "text",
  "strong",
  "emphasis",
  "delete",
  "link",
  "inlineCode",
  "code",
  "blockquote",
  "list",
  "listItem",
  "table",
  "tableRow",
  "tableCell",
  "image",
  "break",
  "thematicBreak",
]);

export function parseMarkdown(text: string): Root {
  return fromMarkdown(text, { extensions: [gfm(), math()], mdastExtensions: [gfmFromMarkdown(), mathFromMarkdown()] });
}

/** The first node type outside the visual set, or null. */
export function disallowedType(tree: Nodes): string | null {
  if (!VISUAL_NODE_TYPES.has(tree.type)) return tree.type;
  if ("children" in tree)
    for (const child of tree.children) {
      const found = disallowedType(child);
      if (found) return found;
    }
  return null;
}

function isEmpty(value: unknown): boolean {
  if (value === null || value === undefined || value === "") return true;
  if (Array.isArray(value)) return value.length === 0;
  if (typeof value === "object") return Object.keys(value as object).length === 0;
  return false;
}

/**
 * The tree as compared: source positions dropped, keys sorted, and null,
 * empty-string, empty-array and empty-object values dropped.
 */
export function normalizeTree(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(normalizeTree);
  if (typeof value !== "object" || value === null) return value;
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(value).sort()) {
    if (key === "position") continue;
    const v = normalizeTree((value as Record<string, unknown>)[key]);
    if (!isEmpty(v)) out[key] = v;
  }
  return out;
}

export function sameTree(a: string, b: string): boolean {
  return JSON.stringify(normalizeTree(parseMarkdown(a))) === JSON.stringify(normalizeTree(parseMarkdown(b)));
}

export type VisualVerdict = "visual" | "tooLarge" | "sourceOnly";

/**
 * Whether a text may be edited visually. `roundTrip` loads the text into the
 * visual engine and gives back the Markdown it writes.
 */
export function visualVerdict(text: string, roundTrip: (markdown: string) => string): VisualVerdict {
  if (utf8Length(text) > MAX_VISUAL_BYTES) return "tooLarge";
  const tree = parseMarkdown(text);
  if (disallowedType(tree)) return "sourceOnly";
  let written: string;
  try {
    written = roundTrip(text);
  } catch {
    return "sourceOnly";
  }
  return JSON.stringify(normalizeTree(tree)) === JSON.stringify(normalizeTree(parseMarkdown(written))) ? "visual" : "sourceOnly";
}

/**
 * The visual surface's current text: the base while the document is
 * unchanged; after a change the engine's Markdown, but only when reading it
 * back gives the same document (`reread` gives the engine's Markdown after
 * loading the given Markdown); otherwise none.
 */
export function currentVisualText(
  base: string,
  changed: boolean,
  written: string,
  reread: (markdown: string) => string,
): string | null {
  if (!changed) return base;
  try {
    const again = reread(written);
    return again === written || sameTree(again, written) ? written : null;
  } catch {
    return null;
  }
}
