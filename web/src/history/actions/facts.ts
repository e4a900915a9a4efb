// The facts of one copy that decide its menu.
import type { Item } from "../../model";
import { displayText, hasImage } from "../card/labels";
import { canMove, canMutate, collectionOf, writableCollections, type Rights } from "../list";
import { DEFAULT_COLLECTION_ID } from "../../model";
import type { AccessFacts, ItemFacts } from "./table";

export function itemFactsOf(item: Item, rights: Rights, collectionsSupported: boolean): ItemFacts {
  const inCollection = collectionOf(item) !== DEFAULT_COLLECTION_ID;
  return {
    hasText: displayText(item).length > 0,
    hasImage: hasImage(item),
    hasRichContent: (item.richContent?.items?.length ?? 0) > 0,
    canMoveToCollection: collectionsSupported && (inCollection || writableCollections(rights).length > 0),
  };
}

export function accessFactsOf(item: Item, rights: Rights): AccessFacts {
  return { canMutate: canMutate(item, rights), canMove: canMove(item, rights) };
}
