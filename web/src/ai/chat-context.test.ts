// The chat's selection body and context: the filter it names, and the limits
// that stop a request before it leaves.
import { describe, expect, test } from "vitest";
import { createDefaultFormatRegistry } from "../formats";
import type { Item } from "../lib/item";
import type { ItemsFilter } from "../model/types";
import { buildChatContext, chatSelectionBody, TOO_MANY_COPIES } from "./chat-context";
import { IMAGE_TOO_LARGE, IMAGE_UNAVAILABLE } from "./images";

const registry = createDefaultFormatRegistry(null, () => undefined);
const copies = (n: number): Item[] => Array.from({ length: n }, (_, i) => ({ id: `c${i}`, text: `text ${i}` }));

function deps(all: Item[], assets: Record<string, Blob> = {}) {
  const pagesRead: (string | undefined)[] = [];
  return {
    pagesRead,
    getItem: async (id: string) => all.find((c) => c.id === id)!,
    getItemsPage: async (request: { limit: number; cursor?: string }) => {
      pagesRead.push(request.cursor);
      const start = request.cursor ? Number(request.cursor) : 0;
      const end = start + request.limit;
      return { items: all.slice(start, end), nextCursor: end < all.length ? String(end) : null };
    },
    readAsset: async (copyId: string, assetId: string) => assets[`${copyId}/${assetId}`] ?? null,
    registry,
  };
}

describe("chat selection body", () => {
  const cases: [string, ItemsFilter, ItemsFilter][] = [
    ["an empty filter asks for everything", {}, { search: "*" }],
    ["a collection scope is kept", { collection: { id: "default" } }, { collection: { id: "default" } }],
    ["a search is kept", { search: "abc" }, { search: "abc" }],
  ];
  test.each(cases)("%s", (_name, filter, sent) => {
    expect(chatSelectionBody({ isAllChecked: true, checked: [], excluded: ["x"] }, filter)).toEqual({
      itemIds: [],
      all: true,
      excludedItemIds: ["x"],
      filter: sent,
    });
  });
});

describe("chat context", () => {
  test("the projections of the checked copies, joined by a blank line", async () => {
    const d = deps(copies(3));
    const body = chatSelectionBody({ isAllChecked: false, checked: ["c0", "c2"], excluded: [] }, {});
    await expect(buildChatContext(d, body)).resolves.toEqual({ text: "Copy c0\n\ntext 0\n\nCopy c2\n\ntext 2", images: [] });
  });

  test("101 checked copies fail before any is read", async () => {
    const all = copies(101);
    let read = 0;
    const d = { ...deps(all), getItem: async (id: string) => (read++, all.find((c) => c.id === id)!) };
    const body = chatSelectionBody({ isAllChecked: false, checked: all.map((c) => c.id), excluded: [] }, {});
    await expect(buildChatContext(d, body)).rejects.toThrow(TOO_MANY_COPIES);
    expect(read).toBe(0);
  });

  test("all-checked paging skips excluded copies and stops at the 101st, not reading the rest", async () => {
    const d = deps(copies(400));
    const body = chatSelectionBody({ isAllChecked: true, checked: [], excluded: ["c1"] }, {});
    await expect(buildChatContext(d, body)).rejects.toThrow(TOO_MANY_COPIES);
    // 102 copies (one excluded) lie in the first seven pages of 16.
    expect(d.pagesRead).toHaveLength(7);
    const fits = deps(copies(101));
    await expect(buildChatContext(fits, body)).resolves.toMatchObject({ images: [] });
  });

  const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0]);
  const imageCopy: Item = { id: "i", image: "asset:a1" };
  const imageCases: [string, Blob | undefined, string | RegExp][] = [
    ["a PNG without a type is sniffed", new Blob([png]), /^data:image\/png;base64,/],
    ["an unreadable image", undefined, IMAGE_UNAVAILABLE],
    ["bytes that are no image", new Blob([new Uint8Array([1, 2, 3])]), IMAGE_UNAVAILABLE],
    ["an image over the limit", new Blob([png, new Uint8Array(3_145_728)], { type: "image/png" }), IMAGE_TOO_LARGE],
  ];
  test.each(imageCases)("images: %s", async (_name, blob, outcome) => {
    const d = deps([imageCopy], blob ? { "i/a1": blob } : {});
    const run = buildChatContext(d, chatSelectionBody({ isAllChecked: false, checked: ["i"], excluded: [] }, {}));
    if (outcome instanceof RegExp) expect((await run).images[0]).toMatch(outcome);
    else await expect(run).rejects.toThrow(outcome);
  });
});
