// The registry of rich format handlers: which handlers run, in an order where
// every handler follows the handlers it builds on.
import type { ReactNode } from "react";
import { RICH_SUB_TYPES, type RichItem } from "../model";

export interface FormatPreview {
  node: ReactNode;
  /** Asset ids the node shows itself, so they are not shown again below it. */
  consumedAssetIds?: string[];
  /** The node shows the item's images itself. */
  embedsImages?: boolean;
  /** A caption beside the main preview rather than a preview of its own. */
  supplementary?: boolean;
}

export interface FormatRenderProps {
  item: RichItem;
  itemId: string;
  /** Asset id → preview URL. */
  urls: Readonly<Record<string, string>>;
  imagesNode: ReactNode;
}

export interface FormatHandler {
  id: string;
  dependsOn?: readonly string[];
  matches(types: readonly string[], item: RichItem): boolean;
  Render?: (props: FormatRenderProps) => FormatPreview | null;
}

export interface FormatRegistry {
  handlers: FormatHandler[];
  ids: string[];
  disabled: { id: string; reason: string }[];
}

/** The enabled ids of a comma-separated list; none enables every rich sub type. */
export function parseEnabledFormats(list: string | null | undefined): string[] {
  if (list === null || list === undefined) return [...RICH_SUB_TYPES];
  const out: string[] = [];
  for (const part of list.split(",")) {
    const id = part.trim();
    if (id && !out.includes(id)) out.push(id);
  }
  return out;
}

export function buildFormatRegistry(
  definitions: readonly FormatHandler[],
  enabledIds: readonly string[],
  warn: (message: string) => void,
): FormatRegistry {
  const byId = new Map<string, FormatHandler>();
  for (const d of definitions) {
    if (byId.has(d.id)) throw new Error(`Duplicate native format id: ${d.id}`);
    byId.set(d.id, d);
  }
  for (const d of definitions) {
    for (const dep of d.dependsOn ?? []) {
      if (!byId.has(dep)) throw new Error(`Native format "${d.id}" depends on unknown format "${dep}"`);
    }
  }
  for (const id of enabledIds) if (!byId.has(id)) throw new Error(`Unknown native format id: ${id}`);

  const ordered: FormatHandler[] = [];
  const done = new Set<string>();
  const path: string[] = [];
  const visit = (handler: FormatHandler) => {
    if (done.has(handler.id)) return;
    if (path.includes(handler.id)) {
      throw new Error(`Native format dependency cycle: ${[...path, handler.id].join(" -> ")}`);
    }
    path.push(handler.id);
    for (const dep of handler.dependsOn ?? []) visit(byId.get(dep)!);
    path.pop();
    done.add(handler.id);
    ordered.push(handler);
  };
  for (const d of definitions) visit(d);

  const wanted = new Set(enabledIds);
  const enabled = new Set<string>();
  const handlers: FormatHandler[] = [];
  const disabled: FormatRegistry["disabled"] = [];
  for (const handler of ordered) {
    if (!wanted.has(handler.id)) continue;
    const missing = (handler.dependsOn ?? []).filter((dep) => !enabled.has(dep));
    if (missing.length > 0) {
      const reason = `dependency not enabled: ${missing.join(", ")}`;
      disabled.push({ id: handler.id, reason });
      warn(`Native format "${handler.id}" disabled (${reason})`);
      continue;
    }
    enabled.add(handler.id);
    handlers.push(handler);
  }
  return { handlers, ids: handlers.map((h) => h.id), disabled };
}
