// The chip bar's chips and what Clear all leaves.
import { canonicalFilter, collectionIds, scopeOf, sourceKey, type FilterValue, type ItemsFilter } from "../../model";

export type ChipKind = "collection" | "range" | "tag" | "source" | "type";

export interface Chip {
  id: string;
  kind: ChipKind;
  label: string;
  removal: FilterValue;
}

export interface ChipLabels {
  /** "3 collections". */
  collections(count: number): string;
  range: string;
  /** Labels of selected sources by key, from the facet list; the key itself when missing. */
  sources: ReadonlyMap<string, string>;
  type(type: string): string;
}

export function chipsOf(filter: ItemsFilter, labels: ChipLabels): Chip[] {
  const f = canonicalFilter(filter);
  const chips: Chip[] = [];
  if ((f.collections?.length ?? 0) >= 2) {
    chips.push({ id: "collection", kind: "collection", label: labels.collections(f.collections!.length), removal: { dimension: "collection" } });
  }
  if (f.range) chips.push({ id: "range", kind: "range", label: labels.range, removal: { dimension: "range" } });
  for (const tag of f.tags ?? []) chips.push({ id: `tag:${tag}`, kind: "tag", label: tag, removal: { dimension: "tags", value: tag } });
  for (const source of f.sources ?? []) {
    const key = sourceKey(source);
    chips.push({ id: `source:${key}`, kind: "source", label: labels.sources.get(key) ?? key, removal: { dimension: "sources", value: { kind: source.kind, id: source.id } } });
  }
  for (const type of f.types ?? []) chips.push({ id: `type:${type}`, kind: "type", label: labels.type(type), removal: { dimension: "types", value: type } });
  return chips;
}

/** Clear all: the collection scope alone, or nothing when several collections were picked. */
export function clearedFilter(filter: ItemsFilter): ItemsFilter {
  return collectionIds(filter).length >= 2 ? {} : scopeOf(filter);
}
