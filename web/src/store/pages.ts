// How one change reaches the pages a list has loaded: what can be applied in
// place is applied at once; the rest is left to a revalidation.
import { isActive, type ItemsFilter, type ItemsPage } from "../model";
import type { Revalidation } from "./changes";
import type { ItemsChange } from "./types";

export interface PagesUpdate<P extends ItemsPage = ItemsPage> {
  /** The pages to show now; the same array when nothing changed in place. */
  pages: P[];
  result: Revalidation;
}

function withoutIds<P extends ItemsPage>(pages: P[], ids: Set<string>): { pages: P[]; removed: number } {
  let removed = 0;
  for (const page of pages) for (const item of page.items) if (ids.has(item.id)) removed++;
  if (removed === 0) return { pages, removed };
  return {
    removed,
    pages: pages.map((page) => {
      const items = page.items.filter((item) => !ids.has(item.id));
      if (items.length === page.items.length && typeof page.totalCount !== "number") return page;
      const next: P = { ...page, items };
      if (typeof page.totalCount === "number") next.totalCount = Math.max(0, page.totalCount - removed);
      return next;
    }),
  };
}

/**
 * Under any filter (a collection scope counts) the store alone knows which
 * copies still match, so every change revalidates all pages; a delete is
 * still taken out at once, so a deleted card does not linger until the
 * refetch. Without a filter a touch refetches only the pages that hold its
 * copies and a delete is applied in place with no fetch.
 */
export function updateLoadedPages<P extends ItemsPage>(
  pages: P[],
  change: ItemsChange | null | undefined,
  filter: ItemsFilter | null | undefined,
): PagesUpdate<P> {
  if (!change || change.kind === "upsert" || change.kind === "reset") return { pages, result: { revalidate: "all" } };
  const ids = new Set(change.itemIds);
  if (isActive(filter)) {
    const next = change.kind === "delete" ? withoutIds(pages, ids).pages : pages;
    return { pages: next, result: { revalidate: "all" } };
  }
  if (change.kind === "touch") {
    const loaded = change.itemIds.filter((id) => pages.some((p) => p.items.some((item) => item.id === id)));
    return { pages, result: loaded.length > 0 ? { revalidate: "pagesWith", ids: loaded } : { revalidate: "none" } };
  }
  const { pages: next } = withoutIds(pages, ids);
  return { pages: next, result: { revalidate: "none" } };
}
