// The pure rules of the history list: what the pages add up to, what is shown
// and in which order, what the user may do with a copy.
import { nextPageRequest } from "../app/services";
import { DEFAULT_COLLECTION_ID, canonicalFilter, filterKey, isActive, isDefaultOnly } from "../model";
import type { Collection, Item, ItemsFilter, ItemsPage, PageRequest } from "../model";
import type { Selection } from "../model/selection";
import type { DerivationRow } from "./rail";
import { derivationKindOf } from "./card/labels";
import { DERIVATION_ACCENTS } from "./card/provenance";

export type ItemsKey = readonly ["items", PageRequest, string, string];

/** The trimmed search when it asks for ranked results ("*" lists everything). */
export function rankedSearchText(filter: ItemsFilter): string | null {
  const search = filter.search?.trim() ?? "";
  return search.length > 0 && search !== "*" ? search : null;
}

/**
 * The cache key of page `index` (from 0), or null when there is no such page.
 * The first page asks for {}; then the last page's cursor, else the next page
 * number while pages remain.
 */
export function itemsPageKey(
  index: number,
  previous: ItemsPage | null,
  filter: ItemsFilter,
  scope: string,
): ItemsKey | null {
  let request: PageRequest;
  if (index === 0) request = {};
  else {
    if (!previous) return null;
    const next = nextPageRequest(previous, index);
    if (!next) return null;
    request = next;
  }
  if (rankedSearchText(filter) !== null) request = { ...request, rankedSearch: true };
  return ["items", request, filterKey(filter), scope];
}

/** Whether every page is loaded: the last one asks for no next page. */
export function allLoaded(pages: readonly ItemsPage[] | undefined): boolean {
  if (!pages || pages.length === 0) return false;
  return nextPageRequest(pages[pages.length - 1]!, pages.length) === null;
}

/** The pages' items in order; an id that a ranked search returns twice is kept where it came first. */
export function concatPages(pages: readonly ItemsPage[] | undefined): Item[] {
  const seen = new Set<string>();
  const out: Item[] = [];
  for (const page of pages ?? []) {
    for (const item of page?.items ?? []) {
      if (seen.has(item.id)) continue;
      seen.add(item.id);
      out.push(item);
    }
  }
  return out;
}

/** Copies still being saved show only on the unfiltered list or the Inbox tab alone. */
export function showsPending(filter: ItemsFilter): boolean {
  return !isActive(filter) || isDefaultOnly(filter);
}

export function withPending(pending: readonly Item[], fetched: readonly Item[], filter: ItemsFilter): Item[] {
  if (!showsPending(filter) || pending.length === 0) return [...fetched];
  const ids = new Set(fetched.map((i) => i.id));
  return [...pending.filter((p) => !ids.has(p.id)), ...fetched];
}

export interface RankedMemory {
  key: string;
  ids: string[];
}

/**
 * The shown order of a ranked search. What was shown under the same key keeps
 * its place at the top; new ids follow in the order they came, so an answer
 * that arrives later never moves a card the user is looking at.
 */
export function rankedOrder(
  memory: RankedMemory | null,
  key: string,
  fetched: readonly Item[],
  assisted: readonly Item[],
): { items: Item[]; memory: RankedMemory } {
  const byId = new Map<string, Item>();
  const arrival: string[] = [];
  for (const item of [...fetched, ...assisted]) {
    if (byId.has(item.id)) continue;
    byId.set(item.id, item);
    arrival.push(item.id);
  }
  const previous = memory && memory.key === key ? memory.ids : [];
  const placed = new Set<string>();
  const ids: string[] = [];
  for (const id of previous) {
    if (!byId.has(id) || placed.has(id)) continue;
    placed.add(id);
    ids.push(id);
  }
  for (const id of arrival) {
    if (placed.has(id)) continue;
    placed.add(id);
    ids.push(id);
  }
  return { items: ids.map((id) => byId.get(id)!), memory: { key, ids } };
}

export const collectionOf = (item: Item): string => {
  const id = item.collectionId;
  return typeof id === "string" && id.length > 0 ? id : DEFAULT_COLLECTION_ID;
};

export interface Rights {
  /** The collections list, or null when it is not known (still loading, unsupported or failed). */
  collections: readonly Collection[] | null;
  /** The signed-in user's id; null never matches an owner. */
  userId: string | null;
}

const known = (rights: Rights, id: string) => rights.collections?.find((c) => c.id === id) ?? null;
const isShared = (collection: Collection) => collection.visibility === "shared";

export function canMutate(item: Item, rights: Rights): boolean {
  const id = collectionOf(item);
  if (id === DEFAULT_COLLECTION_ID) return true;
  const collection = known(rights, id);
  return collection !== null && (collection.role === "owner" || collection.role === "editor");
}

export function canMove(item: Item, rights: Rights): boolean {
  const id = collectionOf(item);
  if (id === DEFAULT_COLLECTION_ID) return true;
  const collection = known(rights, id);
  if (collection === null || !isShared(collection)) return true;
  return rights.userId !== null && collection.ownerId != null && collection.ownerId === rights.userId;
}

/** Collections a copy may be moved into: the user can write there. */
export function writableCollections(rights: Rights): Collection[] {
  return (rights.collections ?? []).filter((c) => c.role === "owner" || c.role === "editor");
}

/** Bulk moves into someone else's shared collection go in batches of this many ids. */
export const FOREIGN_MOVE_BATCH = 500;

export function moveBatches(ids: readonly string[], target: Collection | null, userId: string | null): string[][] {
  if (ids.length === 0) return [];
  const foreign = target !== null && isShared(target) && (userId === null || target.ownerId !== userId);
  if (!foreign) return [[...ids]];
  const out: string[][] = [];
  for (let i = 0; i < ids.length; i += FOREIGN_MOVE_BATCH) out.push(ids.slice(i, i + FOREIGN_MOVE_BATCH));
  return out;
}

/** Whether the selection bar shows: something is checked, or all-checked still covers unloaded pages. */
export function selectionActive(selection: Selection, loadedCount: number, allPagesLoaded: boolean): boolean {
  if (!selection.isAllChecked) return selection.checked.length > 0;
  return !allPagesLoaded || loadedCount - selection.excluded.length > 0;
}

/** The bar's count: all-checked counts the loaded copies left in, capped while pages remain. */
export function selectionCount(
  selection: Selection,
  loadedCount: number,
  allPagesLoaded: boolean,
): { count: number; capped: boolean } {
  if (!selection.isAllChecked) return { count: selection.checked.length, capped: false };
  return { count: Math.max(0, loadedCount - selection.excluded.length), capped: !allPagesLoaded };
}

export function isSelected(selection: Selection, id: string): boolean {
  return selection.isAllChecked ? !selection.excluded.includes(id) : selection.checked.includes(id);
}

/**
 * Checks or unchecks one copy. In all-checked mode it moves between in and
 * excluded; excluding every loaded copy once all are loaded leaves nothing selected.
 */
export function setChecked(
  selection: Selection,
  id: string,
  checked: boolean,
  loaded: { count: number; all: boolean },
): Selection {
  const without = (ids: string[]) => ids.filter((x) => x !== id);
  if (!selection.isAllChecked) {
    const rest = without(selection.checked);
    return { ...selection, checked: checked ? [...rest, id] : rest };
  }
  const rest = without(selection.excluded);
  const excluded = checked ? rest : [...rest, id];
  if (loaded.all && loaded.count > 0 && excluded.length >= loaded.count) return { isAllChecked: false, checked: [], excluded: [] };
  return { ...selection, excluded };
}

export const sameSelection = (a: Selection, b: Selection) =>
  a.isAllChecked === b.isAllChecked &&
  a.checked.length === b.checked.length &&
  a.excluded.length === b.excluded.length &&
  a.checked.every((id, i) => b.checked[i] === id) &&
  a.excluded.every((id, i) => b.excluded[i] === id);

/** A delete request that names nothing and filters nothing would empty the store: it is not sent. */
export function deletesNothing(request: { itemId?: string; itemIds?: string[]; excludedItemIds?: string[]; filter?: ItemsFilter }): boolean {
  return (
    !request.itemId &&
    (request.itemIds?.length ?? 0) === 0 &&
    (request.excludedItemIds?.length ?? 0) === 0 &&
    !isActive(request.filter)
  );
}

/** The filter a delete-all uses: the current one, or every copy ("*") when none is set. */
export function deleteAllFilter(filter: ItemsFilter): ItemsFilter {
  return isActive(filter) ? canonicalFilter(filter) : { search: "*" };
}

export function derivationRowOf(item: Item): DerivationRow {
  const source = item.sourceItemId;
  if (typeof source !== "string" || source.length === 0) return { id: item.id };
  const kind = derivationKindOf(item);
  return kind === null ? { id: item.id, sourceId: source } : { id: item.id, sourceId: source, accent: DERIVATION_ACCENTS[kind] };
}
