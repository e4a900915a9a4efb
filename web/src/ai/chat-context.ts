// What a chat request carries about the selected copies: their projections and
// images, read before anything is sent and refused past the limits.
import type { FormatRegistry } from "../formats/registry";
import type { Item } from "../lib/item";
import { canonicalFilter, isActive } from "../model/filter";
import type { ItemsFilter, ItemsPage } from "../model/types";
import type { Selection } from "../model/selection";
import { IMAGE_TOO_LARGE, IMAGE_UNAVAILABLE, MAX_AI_IMAGE_BYTES, dataUrlOf, imageAssetIds, readAiImage, type ReadAsset } from "./images";
import { buildAiProjection } from "./projection";

export const MAX_CHAT_COPIES = 100;
export const MAX_CHAT_CODE_POINTS = 100_000;
export const MAX_CHAT_IMAGES = 20;
export const TOO_MANY_COPIES = "Select fewer copies for chat";
export const TOO_MUCH_TEXT = "Too much text for chat";
export const TOO_MANY_IMAGES = "Too many images for chat";
const PAGE = 16;

/** An error of the chat's own limits: shown as it is, not as the general failure. */
export class ChatLimitError extends Error {
  override readonly name = "ChatLimitError";
}

export interface ChatSelectionBody {
  itemIds: string[];
  all: boolean;
  excludedItemIds: string[];
  filter: ItemsFilter;
}

export function chatSelectionBody(selection: Selection, filter: ItemsFilter): ChatSelectionBody {
  return {
    itemIds: [...selection.checked],
    all: selection.isAllChecked,
    excludedItemIds: [...selection.excluded],
    // A collection scope is a filter here: without it every collection's copies would go.
    filter: isActive(filter) ? canonicalFilter(filter) : { search: "*" },
  };
}

export interface ChatContextDeps {
  getItem(id: string, signal?: AbortSignal): Promise<Item>;
  getItemsPage(request: { limit: number; cursor?: string }, filter: ItemsFilter, signal?: AbortSignal): Promise<ItemsPage>;
  readAsset: ReadAsset;
  registry: FormatRegistry;
}

/** The copies of the selection, stopping as soon as one too many is seen. */
async function selectedCopies(deps: ChatContextDeps, body: ChatSelectionBody, signal?: AbortSignal): Promise<Item[]> {
  if (!body.all) {
    if (body.itemIds.length > MAX_CHAT_COPIES) throw new ChatLimitError(TOO_MANY_COPIES);
    return Promise.all(body.itemIds.map((id) => deps.getItem(id, signal)));
  }
  const excluded = new Set(body.excludedItemIds);
  const out: Item[] = [];
  let cursor: string | undefined;
  for (;;) {
    const page = await deps.getItemsPage(cursor ? { limit: PAGE, cursor } : { limit: PAGE }, body.filter, signal);
    for (const item of page.items as Item[]) {
      if (excluded.has(item.id)) continue;
      out.push(item);
      if (out.length > MAX_CHAT_COPIES) throw new ChatLimitError(TOO_MANY_COPIES);
    }
    if (!page.nextCursor) return out;
    cursor = page.nextCursor;
  }
}

const codePoints = (s: string) => {
  let n = 0;
  for (const _ of s) n += 1;
  return n;
};

export async function buildChatContext(
  deps: ChatContextDeps,
  body: ChatSelectionBody,
  signal?: AbortSignal,
): Promise<{ text: string; images: string[] }> {
  const copies = await selectedCopies(deps, body, signal);
  const text = copies.map((c) => buildAiProjection(c, deps.registry)).join("\n\n");
  if (codePoints(text) > MAX_CHAT_CODE_POINTS) throw new ChatLimitError(TOO_MUCH_TEXT);
  const images: string[] = [];
  const seen = new Set<string>();
  for (const copy of copies) {
    for (const assetId of imageAssetIds(copy)) {
      const key = `${copy.id}/${assetId}`;
      if (seen.has(key)) continue;
      seen.add(key);
      if (seen.size > MAX_CHAT_IMAGES) throw new ChatLimitError(TOO_MANY_IMAGES);
      const image = await readAiImage(deps.readAsset, copy.id, assetId);
      if (!image || !image.type) throw new ChatLimitError(IMAGE_UNAVAILABLE);
      if (image.bytes.length > MAX_AI_IMAGE_BYTES) throw new ChatLimitError(IMAGE_TOO_LARGE);
      images.push(dataUrlOf({ ...image, type: image.type }));
    }
  }
  return { text, images };
}
