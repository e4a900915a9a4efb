// Pure rules of tags on cards.

export const TAG_NAME_REQUIRED = "Tag name is required";
export const TAG_FIELD_MAX = 100;

/** The card's tag names: shorter first, equal lengths in stored order, empty names skipped. */
export function cardTags(item: { readonly [field: string]: unknown }): string[] {
  const raw = Array.isArray(item.itemsToTags) ? (item.itemsToTags as unknown[]) : [];
  const names = raw
    .map((t) => (typeof t === "object" && t !== null ? (t as { tagName?: unknown }).tagName : undefined))
    .filter((n): n is string => typeof n === "string" && n.length > 0);
  // Array.prototype.sort is stable, so equal lengths keep their order.
  return names.sort((a, b) => a.length - b.length);
}

/** The existing tags of the dialog, in locale order. */
export function sortedTagNames(tags: readonly { name: string }[], locale: string): string[] {
  const collator = new Intl.Collator(locale);
  return tags.map((t) => t.name).sort(collator.compare);
}

/** Whether the card offers the add button: a real id, writable, not being tagged. */
export function canAddTag(itemId: string | undefined | null, readOnly: boolean, beingTagged: boolean): boolean {
  return typeof itemId === "string" && itemId.length > 0 && itemId !== "-1" && !readOnly && !beingTagged;
}
