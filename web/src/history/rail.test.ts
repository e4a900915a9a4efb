import { describe, expect, it } from "vitest";
import { endpointOffset, laneX, layoutDerivationRail, paddingForLanes, type DerivationRow } from "./rail";

const rows = (...spec: (string | [string, string])[]): DerivationRow[] =>
  spec.map((s) => (typeof s === "string" ? { id: s } : { id: s[0], sourceId: s[1] }));

describe("layoutDerivationRail links", () => {
  it.each([
    ["a shown source gives a card-to-card link", rows("src", "x", ["res", "src"]), false, [{ id: "res", kind: "link", lo: 0, hi: 2 }]],
    ["a source below the result gives the same link", rows(["res", "src"], "src"), false, [{ id: "res", kind: "link", lo: 0, hi: 1 }]],
    ["a source filtered out of a fully loaded list gives a stub", rows("a", ["res", "gone"]), false, [{ id: "res", kind: "stub", lo: 1, hi: 1 }]],
    ["a source on an unloaded page gives an open link to the bottom", rows("a", ["res", "later"], "b"), true, [{ id: "res", kind: "open", lo: 1, hi: Infinity }]],
    ["a deleted source gives nothing", rows("a", "res"), true, []],
    ["the row itself as source gives nothing", rows("a", ["res", "res"]), false, []],
  ])("%s", (_name, input, hasMore, expected) => {
    const { links } = layoutDerivationRail(input, hasMore);
    expect(links.map(({ id, kind, lo, hi }) => ({ id, kind, lo, hi }))).toEqual(expected);
  });

  it("carries the accent of the linked row", () => {
    const { links } = layoutDerivationRail([{ id: "s" }, { id: "r", sourceId: "s", accent: "violet" }], false);
    expect(links[0]!.accent).toBe("violet");
  });
});

describe("layoutDerivationRail lanes", () => {
  it("nested spans take lanes 0, 1 and 2, and a fourth stays in lane 2", () => {
    const input = rows("r0", "r1", "r2", "r3", ["r4", "r3"], ["r5", "r2"], ["r6", "r1"], ["r7", "r0"]);
    const { links, rows: out } = layoutDerivationRail(input, false);
    const lane = Object.fromEntries(links.map((l) => [l.id, l.lane]));
    expect(lane).toEqual({ r7: 0, r6: 1, r5: 2, r4: 2 });
    expect(out.map((r) => r.laneCount)).toEqual([1, 2, 3, 3, 3, 3, 2, 1]);
  });

  it("links that only touch at a card share a lane; overlapping ones do not", () => {
    const touching = layoutDerivationRail(rows("a", "b", ["c", "a"], "d", ["e", "c"]), false);
    expect(touching.links.map((l) => l.lane)).toEqual([0, 0]);
    const overlapping = layoutDerivationRail(rows("a", "b", ["c", "a"], ["d", "b"]), false);
    expect(Object.fromEntries(overlapping.links.map((l) => [l.id, l.lane]))).toEqual({ c: 0, d: 1 });
  });

  it("an open link covers every row below its result", () => {
    const { rows: out } = layoutDerivationRail(rows("a", ["b", "elsewhere"], "c", "d"), true);
    expect(out.map((r) => r.laneCount)).toEqual([0, 1, 1, 1]);
  });

  it("left padding is 10 px without lanes, else 8 + 8·min(count − 1, 2) + 14", () => {
    expect([0, 1, 2, 3, 4].map(paddingForLanes)).toEqual([10, 22, 30, 38, 38]);
    const { rows: out } = layoutDerivationRail(rows("a", ["b", "a"], "c"), false);
    expect(out.map((r) => r.paddingLeft)).toEqual([22, 22, 10]);
    expect([0, 1, 2, 5].map(laneX)).toEqual([8, 16, 24, 24]);
  });
});

describe("layoutDerivationRail endpoints", () => {
  it("orders a card's endpoints by direction, distance (farthest first going down) and id", () => {
    // Card "hub" at row 3: "u1" (row 1) and its own source "top" (row 0) lie above;
    // "d5" (row 5) and "d7" (row 7) point at it from below.
    const input = rows("top", ["u1", "hub"], "x", ["hub", "top"], "y", ["d5", "hub"], "z", ["d7", "hub"]);
    const hub = layoutDerivationRail(input, false).rows[3]!;
    expect(hub.endpoints.map((e) => [e.link, e.direction, e.slot, e.slots])).toEqual([
      ["u1", "up", 0, 4],
      ["hub", "up", 1, 4],
      ["d7", "down", 2, 4],
      ["d5", "down", 3, 4],
    ]);
  });

  it("a stub sits between links going up (nearest first) and down (farthest first)", () => {
    const input = rows("s", ["b", "card"], ["a", "card"], ["card", "missing"], ["c", "card"], ["d", "card"]);
    const card = layoutDerivationRail(input, false).rows[3]!;
    expect(card.endpoints.map((e) => [e.link, e.direction])).toEqual([
      ["a", "up"],
      ["b", "up"],
      ["card", "stub"],
      ["d", "down"],
      ["c", "down"],
    ]);
  });

  it.each([
    ["one slot sits at the centre", 0, 1, 100, 0],
    ["two slots on a tall card are 18 px apart", 0, 2, 100, -9],
    ["two slots, the lower one", 1, 2, 100, 9],
    ["three slots on a 52 px card share its 20 px", 0, 3, 52, -10],
    ["a card shorter than 32 px stacks its slots", 1, 3, 20, 0],
  ])("%s", (_name, slot, slots, height, offset) => {
    expect(endpointOffset(slot, slots, height)).toBeCloseTo(offset);
  });
});
