// Bulk move of the selection into a collection.
import { nextPageRequest } from "../app/services";
import type { Collection, Item, ItemsFilter } from "../model";
import type { Selection } from "../model/selection";
import type { ItemStore } from "../store";
import { canMove, moveBatches, type Rights } from "./list";

export class MoveRefused extends Error {
  constructor(readonly reason: "pending" | "notAllowed") {
    super(reason);
  }
}

export interface BulkMove {
  store: Pick<ItemStore, "getItemsPage" | "getItem" | "collections">;
  selection: Selection;
  filter: ItemsFilter;
  /** What the feed shows now, pending copies included. */
  shown: readonly Item[];
  pendingIds: ReadonlySet<string>;
  rights: Rights;
  targetId: string;
}

async function everyItem(store: BulkMove["store"], filter: ItemsFilter): Promise<Item[]> {
  const out: Item[] = [];
  let request = {};
  for (let n = 1; ; n++) {
    const page = await store.getItemsPage(request, filter);
    out.push(...page.items);
    const next = nextPageRequest(page, n);
    if (!next || page.items.length === 0) return out;
    request = next;
  }
}

/** Collects, checks and moves the selected copies; throws `MoveRefused` or the store's error. */
export async function runBulkMove(move: BulkMove): Promise<void> {
  const { store, selection, filter, rights } = move;
  let items: Item[];
  if (selection.isAllChecked) {
    const excluded = new Set(selection.excluded);
    items = (await everyItem(store, filter)).filter((i) => !excluded.has(i.id));
    const ids = new Set(items.map((i) => i.id));
    if (move.shown.some((i) => !excluded.has(i.id) && !ids.has(i.id))) throw new MoveRefused("pending");
  } else {
    if (selection.checked.some((id) => move.pendingIds.has(id))) throw new MoveRefused("pending");
    items = await Promise.all(selection.checked.map((id) => store.getItem(id)));
  }
  if (items.some((i) => !canMove(i, rights))) throw new MoveRefused("notAllowed");
  const target: Collection | null = rights.collections?.find((c) => c.id === move.targetId) ?? null;
  for (const itemIds of moveBatches(items.map((i) => i.id), target, rights.userId)) {
    await store.collections.moveItems({ collectionId: move.targetId, itemIds });
  }
}
