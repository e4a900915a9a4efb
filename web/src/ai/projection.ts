// The text the AI service reads for a copy: what it says, in plain words,
// including the rich items it holds and which of their formats cannot be read.
import type { FormatRegistry } from "../formats/registry";
import { formatTypes } from "../formats/handlers";
import type { Item, RichItem } from "../lib/item";

/** The ids of the enabled handlers that recognise the item, in the registry's order. */
function labelsOf(registry: FormatRegistry, item: RichItem): string[] {
  const types = formatTypes(item);
  return registry.handlers.filter((h) => h.matches(types, item)).map((h) => h.id);
}

function readableParts(item: RichItem): string[] {
  const text = item.text?.trim();
  return text ? [text] : [];
}

function richItemBlock(registry: FormatRegistry, item: RichItem, n: number): string {
  const lines = [`Item ${n}:`, ...labelsOf(registry, item)];
  const parts = readableParts(item);
  if (parts.length > 0) lines.push(...parts);
  else if ((item.images ?? []).length > 0) lines.push("Image preview available.");
  else {
    const types = formatTypes(item);
    lines.push(`Unreadable native formats: ${types.length > 0 ? types.join(", ") : "unknown"}`);
  }
  return lines.join("\n");
}

export function buildAiProjection(item: Item, registry: FormatRegistry): string {
  const blocks = [`Copy ${item.id}`];
  const rich = item.richContent;
  const text = typeof item.text === "string" ? item.text.trim() : "";
  if (rich) {
    if (rich.textEdited) {
      blocks.push(`Edited text:\n${text}`);
    } else if (rich.items.length > 0) {
      rich.items.forEach((ri, i) => blocks.push(richItemBlock(registry, ri, i + 1)));
    } else if (text) {
      blocks.push(text);
    }
  } else if (text) {
    blocks.push(text);
  }
  return blocks.join("\n\n");
}

/** Whether the projection says anything beyond the copy's id. */
export function hasReadableProjection(item: Item): boolean {
  const text = typeof item.text === "string" ? item.text.trim() : "";
  const rich = item.richContent;
  if (!rich) return text.length > 0;
  return rich.textEdited ? true : rich.items.length > 0 || text.length > 0;
}
