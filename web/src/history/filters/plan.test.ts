import { describe, expect, it } from "vitest";
import { asksAiPlan, dayRange, localPlan, mergeById, plannedFilter, readAiPlan, type SearchPlan } from "./plan";
import type { ItemsFilter } from "../../model";

// A fixed local noon, so "today" and "yesterday" do not depend on when the test runs.
const NOW = new Date(2026, 5, 10, 12, 0, 0).getTime();
const yesterday = dayRange("yesterday", NOW);
const iso = (t: number) => new Date(t).toISOString();

describe("local plan", () => {
  it.each<[string, SearchPlan | null]>([
    ["screenshot from yesterday invoice", { terms: "invoice", type: "image", day: "yesterday" }],
    ["screenshots of the invoice", null],
    ["yesterday invoice", null],
    ["quarterly tax invoice", null],
    ["from slack yesterday notes", { terms: "slack notes", type: null, day: "yesterday" }],
    ["the LINK I copied today", { terms: "", type: "link", day: "today" }],
    ["notes from bob", { terms: "notes bob", type: null, day: null }],
  ])("%s", (query, plan) => {
    expect(localPlan(query)).toEqual(plan);
  });

  it("yesterday is the whole local day before, ending at its last millisecond", () => {
    expect(new Date(yesterday.since)).toEqual(new Date(2026, 5, 9, 0, 0, 0, 0));
    expect(new Date(yesterday.before)).toEqual(new Date(2026, 5, 9, 23, 59, 59, 999));
  });

  it("turns the four-word query into search, type and yesterday's range", () => {
    const query = "screenshot from yesterday invoice";
    expect(plannedFilter(localPlan(query)!, { search: query }, query, NOW)).toEqual({
      search: "invoice",
      types: ["image"],
      range: { since: iso(yesterday.since), before: iso(yesterday.before) },
    });
  });
});

describe("planned filter", () => {
  const query = "some words here";
  const endOfYesterday = iso(new Date(2026, 5, 10, 0, 0, 0).getTime());
  it.each<[string, SearchPlan, ItemsFilter, ItemsFilter | null]>([
    ["a kind outside the chosen types", { terms: "x", type: "image", day: null }, { types: ["code"] }, null],
    ["a kind among the chosen types", { terms: "x", type: "image", day: null }, { types: ["code", "image"] }, { search: "x", types: ["image"] }],
    ["today against a range that ends before it", { terms: "x", type: null, day: "today" }, { range: { before: endOfYesterday } }, null],
    ["terms of '*'", { terms: "*", type: "image", day: null }, {}, null],
    ["nothing at all", { terms: "", type: null, day: null }, {}, null],
    ["the query itself, no kind or day", { terms: query, type: null, day: null }, {}, null],
    ["other terms alone", { terms: "words", type: null, day: null }, { tags: ["t"] }, { search: "words", tags: ["t"] }],
    ["a kind without terms", { terms: "", type: "link", day: null }, { search: query }, { types: ["link"] }],
  ])("%s", (_, plan, filter, expected) => {
    expect(plannedFilter(plan, filter, query, NOW)).toEqual(expected);
  });

  it("keeps the later start and the earlier end of the two ranges", () => {
    const since = iso(new Date(2026, 5, 9, 8, 0).getTime());
    const before = iso(new Date(2026, 5, 12).getTime());
    expect(plannedFilter({ terms: "x", type: null, day: "yesterday" }, { range: { since, before } }, query, NOW)?.range).toEqual({
      since,
      before: iso(yesterday.before),
    });
  });
});

describe("AI answer", () => {
  it.each<[string, unknown, SearchPlan | null]>([
    ["240 units", { terms: "é".repeat(240), type: null, day: null }, { terms: "é".repeat(240), type: null, day: null }],
    ["241 units", { terms: "x".repeat(241), type: null, day: null }, null],
    ["an emoji counts two units", { terms: "😀".repeat(121), type: null, day: null }, null],
    ["type video", { terms: "x", type: "video", day: null }, null],
    ["a missing day", { terms: "x", type: "image" }, null],
    ["terms not a string", { terms: 3, type: null, day: null }, null],
    ["not an object", "plan", null],
    ["trimmed terms", { terms: "  invoice  ", type: "link", day: "today" }, { terms: "invoice", type: "link", day: "today" }],
  ])("%s", (_, answer, plan) => {
    expect(readAiPlan(answer)).toEqual(plan);
  });

  it.each<[string, string, { id: string; text?: string | null }[], boolean]>([
    ["three words", "notes about taxes", [], true],
    ["two words", "notes taxes", [], false],
    ["a URL", "https://example.com/a b c", [], false],
    ["a loaded copy with that text", "notes about taxes", [{ id: "1", text: "  Notes About Taxes " }], false],
    ["a loaded copy with that id", "a b c", [{ id: "a b c" }], false],
    ["over 300 units", `${"w ".repeat(150)}x`, [], false],
  ])("asks the service: %s", (_, query, loaded, asks) => {
    expect(asksAiPlan(query, loaded)).toBe(asks);
  });
});

it("merges by id, keeping what is shown where it is", () => {
  const ids = (xs: { id: string }[]) => xs.map((x) => x.id);
  expect(ids(mergeById([{ id: "b" }, { id: "a" }], [{ id: "c" }, { id: "a" }, { id: "d" }, { id: "c" }]))).toEqual(["b", "a", "c", "d"]);
});
