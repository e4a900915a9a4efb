import { localAssetRef } from "../lib/item";
import type { Item } from "./types";

/**
 * The asset ids a copy keeps in its folder: for rich content its images whose
 * asset is a preview, else the asset its image refers to.
 */
export function itemAssetIds(item: Pick<Item, "image" | "richContent">): string[] {
  const rich = item.richContent;
  if (rich) {
    const previews = new Set((rich.assets ?? []).filter((a) => a.kind === "preview").map((a) => a.id));
    const out: string[] = [];
    for (const ri of rich.items ?? []) {
      for (const id of ri.images ?? []) if (previews.has(id) && !out.includes(id)) out.push(id);
    }
    return out;
  }
  const ref = localAssetRef(item.image);
  return ref ? [ref] : [];
}
