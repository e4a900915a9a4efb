import { afterEach, describe, expect, it, vi } from "vitest";
import { dateLabel, itemDateLabel } from "./dates";
import {
  addSource,
  addTag,
  addType,
  canonicalFilter,
  collectionIds,
  filterKey,
  isActive,
  isDefaultOnly,
  isNarrowed,
  parseSourceKey,
  removeFilterValue,
  scopeOf,
  setCollections,
  setRange,
  setSearch,
} from "./filter";
import { deleteRequestOf, resetSelection, shownCount, toggleSelection, type Selection } from "./selection";
import type { ItemsFilter } from "./types";

const INBOX: ItemsFilter = { collection: { id: "default" } };

describe("canonicalFilter", () => {
  it.each<[string, ItemsFilter, ItemsFilter]>([
    ["empty", {}, {}],
    ["sorted tags and one listed collection", { tags: ["b", "a", "b"], collections: [{ id: "x" }] }, { tags: ["a", "b"], collection: { id: "x" } }],
    ["tags by code units, not locale", { tags: ["é", "z", "Z", "a"] }, { tags: ["Z", "a", "z", "é"] }],
    ["an empty search goes", { search: "" }, {}],
    [
      "sources deduplicated by key and stripped to kind and id",
      { sources: [{ kind: "origin", id: "b.com", label: "B" }, { kind: "app", id: "z" }, { kind: "origin", id: "b.com" }] },
      { sources: [{ kind: "app", id: "z" }, { kind: "origin", id: "b.com" }] },
    ],
    ["types in canonical order, unknown ones dropped", { types: ["files", "bogus", "text", "files"] }, { types: ["text", "files"] }],
    ["an empty range goes", { range: {} }, {}],
    ["a range of nulls goes", { range: { since: null, before: null } as unknown as ItemsFilter["range"] }, {}],
    ["a half range stays", { range: { since: "2026-01-01T00:00:00Z" } }, { range: { since: "2026-01-01T00:00:00Z" } }],
    ["a collection keeps its id only", { collection: { id: "w", name: "Work" } }, { collection: { id: "w" } }],
    ["two collections stay a list", { collections: [{ id: "y" }, { id: "x" }, { id: "y" }] }, { collections: [{ id: "x" }, { id: "y" }] }],
    ["empty lists go", { tags: [], sources: [], types: [], collections: [] }, {}],
  ])("%s", (_name, input, expected) => {
    expect(canonicalFilter(input)).toEqual(expected);
  });

  it("gives equal keys for filters that select the same copies", () => {
    expect(filterKey({ types: ["code", "text"], tags: ["b", "a"] })).toBe(filterKey({ tags: ["a", "b", "a"], types: ["text", "code"] }));
    expect(filterKey({ collections: [{ id: "x" }] })).toBe(filterKey({ collection: { id: "x" } }));
  });
});

describe("active, narrowed and default-only", () => {
  it.each<[string, ItemsFilter, boolean, boolean, boolean]>([
    ["the empty filter", {}, false, false, false],
    ["the Inbox", INBOX, true, false, true],
    ["the Inbox plus a tag", { ...INBOX, tags: ["t"] }, true, true, false],
    ["two collections", { collections: [{ id: "a" }, { id: "b" }] }, true, false, false],
    ["a search alone", { search: "x" }, true, true, false],
  ])("%s: active %s, narrowed %s, default-only %s", (_name, filter, active, narrowed, defaultOnly) => {
    expect(isActive(filter)).toBe(active);
    expect(isNarrowed(filter)).toBe(narrowed);
    expect(isDefaultOnly(filter)).toBe(defaultOnly);
  });

  it("takes the scope and the collection ids", () => {
    expect(scopeOf({ ...INBOX, tags: ["t"], search: "s" })).toEqual(INBOX);
    expect(scopeOf({ collection: { id: "a" }, collections: [{ id: "c" }, { id: "b" }] })).toEqual({ collections: [{ id: "b" }, { id: "c" }] });
    expect(scopeOf({ tags: ["t"] })).toEqual({});
    expect(collectionIds({ collections: [{ id: "b" }, { id: "a" }] })).toEqual(["a", "b"]);
    expect(collectionIds(INBOX)).toEqual(["default"]);
    expect(collectionIds({})).toEqual([]);
  });
});

describe("setters and removal", () => {
  const base: ItemsFilter = { ...INBOX, tags: ["b"] };
  it.each<[string, () => ItemsFilter, ItemsFilter]>([
    ["search", () => setSearch(base, "hello"), { search: "hello", tags: ["b"], collection: { id: "default" } }],
    ["clearing the search", () => setSearch({ ...base, search: "x" }, ""), base],
    ["tag", () => addTag(base, "a"), { tags: ["a", "b"], collection: { id: "default" } }],
    ["a tag already there", () => addTag(base, "b"), base],
    ["source", () => addSource(base, { kind: "app", id: "x" }), { ...base, sources: [{ kind: "app", id: "x" }] }],
    ["type", () => addType({ types: ["image"] }, "text"), { types: ["text", "image"] }],
    ["range", () => setRange(base, { before: "2026-02-01T00:00:00Z" }), { ...base, range: { before: "2026-02-01T00:00:00Z" } }],
    ["no range", () => setRange({ ...base, range: { since: "x" } }, null), base],
    ["collections replace the scope", () => setCollections(base, ["b", "a"]), { tags: ["b"], collections: [{ id: "a" }, { id: "b" }] }],
    ["one collection becomes the scope", () => setCollections({ collections: [{ id: "a" }, { id: "b" }] }, ["c"]), { collection: { id: "c" } }],
    ["remove the search", () => removeFilterValue({ ...base, search: "s" }, { dimension: "search" }), base],
    ["remove the range", () => removeFilterValue({ ...base, range: { since: "x" } }, { dimension: "range" }), base],
    ["remove a tag", () => removeFilterValue({ tags: ["a", "b"] }, { dimension: "tags", value: "a" }), { tags: ["b"] }],
    ["remove a source", () => removeFilterValue({ sources: [{ kind: "app", id: "x" }] }, { dimension: "sources", value: { kind: "app", id: "x" } }), {}],
    ["remove a type", () => removeFilterValue({ types: ["text", "code"] }, { dimension: "types", value: "text" }), { types: ["code"] }],
    [
      "remove one of three collections",
      () => removeFilterValue({ collections: [{ id: "a" }, { id: "b" }, { id: "c" }] }, { dimension: "collection", id: "b" }),
      { collections: [{ id: "a" }, { id: "c" }] },
    ],
    ["remove one of two collections", () => removeFilterValue({ collections: [{ id: "a" }, { id: "b" }] }, { dimension: "collection", id: "a" }), { collection: { id: "b" } }],
    ["remove every collection", () => removeFilterValue(base, { dimension: "collection" }), { tags: ["b"] }],
  ])("%s", (_name, run, expected) => {
    expect(run()).toEqual(expected);
  });

  it.each([
    ["app:org.example", { kind: "app", id: "org.example" }],
    ["origin:https://a.com:8080", { kind: "origin", id: "https://a.com:8080" }],
    ["website:x", null],
    ["nokind", null],
  ])("parses source key %j", (key, expected) => {
    expect(parseSourceKey(key)).toEqual(expected);
  });
});

describe("selection", () => {
  const all = (excluded: string[]): Selection => ({ isAllChecked: true, checked: [], excluded });
  it.each<[string, Selection, string, number | null | undefined, Selection]>([
    ["checks in normal mode", resetSelection(), "a", undefined, { isAllChecked: false, checked: ["a"], excluded: [] }],
    ["unchecks in normal mode", { isAllChecked: false, checked: ["a", "b"], excluded: [] }, "a", undefined, { isAllChecked: false, checked: ["b"], excluded: [] }],
    ["excludes in all-checked mode", all([]), "a", 3, all(["a"])],
    ["includes again", all(["a"]), "a", 3, all([])],
    ["resets when the last of three is excluded", all(["a", "b"]), "c", 3, resetSelection()],
    ["keeps going without a known total", all(["a", "b"]), "c", null, all(["a", "b", "c"])],
    ["keeps going with a total of zero", all([]), "c", 0, all(["c"])],
  ])("%s", (_name, selection, id, total, expected) => {
    expect(toggleSelection(selection, id, total)).toEqual(expected);
  });

  it.each<[string, Selection, ItemsFilter, unknown]>([
    ["all checked in the Inbox deletes inside it", all(["x"]), INBOX, { filter: INBOX, excludedItemIds: ["x"] }],
    ["all checked without a filter", all([]), {}, { filter: { search: "*" }, excludedItemIds: [] }],
    ["all checked under a tag, in canonical form", all([]), { tags: ["b", "a"] }, { filter: { tags: ["a", "b"] }, excludedItemIds: [] }],
    ["checked ids", { isAllChecked: false, checked: ["a", "b"], excluded: [] }, INBOX, { itemIds: ["a", "b"] }],
    ["nothing checked", resetSelection(), INBOX, null],
  ])("%s", (_name, selection, filter, expected) => {
    expect(deleteRequestOf(selection, filter)).toEqual(expected);
  });

  it.each([
    ["normal mode counts the checked", { isAllChecked: false, checked: ["a", "b"], excluded: [] }, { state: "loading" as const }, { kind: "count", count: 2 }],
    ["a ready total less the excluded", all(["a", "b", "c"]), { state: "ready" as const, total: 10 }, { kind: "count", count: 7 }],
    ["never below zero", all(["a", "b"]), { state: "ready" as const, total: 1 }, { kind: "count", count: 0 }],
    ["an unavailable total", all([]), { state: "unavailable" as const }, { kind: "allMatching", message: "Are you sure you want to delete all matching items? This action cannot be undone." }],
    ["a total still loading", all([]), { state: "loading" as const }, { kind: "loading" }],
  ])("shown count: %s", (_name, selection, total, expected) => {
    expect(shownCount(selection, total)).toEqual(expected);
  });
});

describe("date labels", () => {
  afterEach(() => vi.restoreAllMocks());
  const now = new Date("2026-06-15T15:30:00Z");
  const label = (iso: string | null | undefined) =>
    dateLabel(iso, "en-US", { now, timeZone: "UTC" }).replace(/[\s\u202f\u00a0]+/g, " ");
  it.each<[string, string | null | undefined, string]>([
    ["today", "2026-06-15T09:05:00Z", "Today, 9:05 AM"],
    ["today just after midnight", "2026-06-15T00:00:00Z", "Today, 12:00 AM"],
    ["yesterday", "2026-06-14T23:59:00Z", "Yesterday, 11:59 PM"],
    ["earlier this year", "2026-01-02T13:00:00Z", "Jan 2, 1:00 PM"],
    ["another year", "2025-12-31T08:07:00Z", "Dec 31, 2025, 8:07 AM"],
    ["an invalid time", "not a time", ""],
    ["no time", null, ""],
  ])("%s", (_name, iso, expected) => {
    expect(label(iso)).toBe(expected);
  });

  it("reads the calendar day in the given zone", () => {
    // 01:00 UTC on the 16th is still the 15th in New York.
    const at = new Date("2026-06-16T01:00:00Z");
    const text = dateLabel("2026-06-15T23:00:00Z", "en-US", { now: at, timeZone: "America/New_York" });
    expect(text.replace(/[\s\u202f\u00a0]+/g, " ")).toBe("Today, 7:00 PM");
  });

  it("labels an item by its creation time and reuses its formatters", () => {
    expect(itemDateLabel({ createdAt: "2026-06-15T10:00:00Z" }, "en-US", { now, timeZone: "UTC" }).replace(/\s+/g, " ")).toBe(
      "Today, 10:00 AM",
    );
    itemDateLabel({ createdAt: "2026-03-09T10:00:00Z" }, "en-US", { now, timeZone: "UTC" });
    const made = vi.spyOn(Intl, "DateTimeFormat");
    for (let i = 0; i < 5; i++) itemDateLabel({ createdAt: "2026-03-0" + (i + 1) + "T10:00:00Z" }, "en-US", { now, timeZone: "UTC" });
    expect(made).not.toHaveBeenCalled();
  });
});
