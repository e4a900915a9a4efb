import { describe, expect, it } from "vitest";
import { chipsOf, clearedFilter, type ChipLabels } from "./chips";
import type { ItemsFilter } from "../../model";

const labels: ChipLabels = {
  collections: (n) => `${n} collections`,
  range: "Last hour",
  sources: new Map([["app:org.editor", "Editor"]]),
  type: (t) => `Type ${t}`,
};

describe("chips", () => {
  it("come in collection, range, tag, source, type order with their labels", () => {
    const filter: ItemsFilter = {
      types: ["link", "code"],
      sources: [{ kind: "origin", id: "web" }, { kind: "app", id: "org.editor" }],
      tags: ["b", "a"],
      range: { since: "2026-01-01T00:00:00.000Z" },
      collections: [{ id: "x" }, { id: "y" }],
      search: "ignored",
    };
    expect(chipsOf(filter, labels).map((c) => [c.kind, c.label])).toEqual([
      ["collection", "2 collections"],
      ["range", "Last hour"],
      ["tag", "a"],
      ["tag", "b"],
      ["source", "Editor"],
      ["source", "origin:web"],
      ["type", "Type code"],
      ["type", "Type link"],
    ]);
  });

  it("have no collection chip for a single scope", () => {
    expect(chipsOf({ collection: { id: "default" }, tags: ["a"] }, labels).map((c) => c.kind)).toEqual(["tag"]);
  });
});

describe("Clear all", () => {
  it.each<[string, ItemsFilter, ItemsFilter]>([
    ["keeps one collection", { collection: { id: "work" }, tags: ["a"], search: "s", range: { before: "2026-01-01T00:00:00.000Z" } }, { collection: { id: "work" } }],
    ["drops several", { collections: [{ id: "a" }, { id: "b" }], types: ["text"] }, {}],
    ["without a scope", { search: "x" }, {}],
  ])("%s", (_, filter, expected) => {
    expect(clearedFilter(filter)).toEqual(expected);
  });
});
