import { describe, expect, it } from "vitest";
import { searchScope } from "./search-scope";
import { draftSharing, emptyDraft, panelCheck, tabKeyTarget, wheelScrollBy, checkNewAddress, type SharingDraft } from "./rules";

describe("sharing draft", () => {
  const many = Array.from({ length: 60 }, (_, i) => `g${i}`);
  it.each<[string, Partial<SharingDraft>, object]>([
    ["everyone wins over groups", { everyone: true, groupIds: ["a"], role: "editor" }, { audience: { kind: "enterprise", role: "editor" }, members: [] }],
    ["groups, de-duplicated", { groupIds: ["a", "b", "a"] }, { audience: { kind: "group", role: "viewer", groupIds: ["a", "b"] }, members: [] }],
    ["groups, at most 50", { groupIds: [...many, "g0"] }, { audience: { kind: "group", role: "viewer", groupIds: many.slice(0, 50) }, members: [] }],
    ["none", { members: [{ email: "a@b.co", role: "viewer" }] }, { members: [{ email: "a@b.co", role: "viewer" }] }],
  ])("%s", (_name, draft, expected) => {
    expect(draftSharing({ ...emptyDraft(), ...draft })).toEqual(expected);
  });
});

describe("wheel over the strip", () => {
  const strip = (scrollLeft: number) => ({ scrollLeft, scrollWidth: 500, clientWidth: 200 });
  const wheel = (deltaY: number, extra: Partial<Parameters<typeof wheelScrollBy>[0]> = {}) => ({
    deltaX: 0,
    deltaY,
    deltaMode: 0,
    shiftKey: false,
    ctrlKey: false,
    ...extra,
  });
  it.each<[string, Parameters<typeof wheelScrollBy>[0], number, number | null]>([
    ["pixels pass through", wheel(40), 0, 40],
    ["a line counts 16 px", wheel(3, { deltaMode: 1 }), 0, 48],
    ["a page counts the strip's width", wheel(1, { deltaMode: 2 }), 0, 200],
    ["clamped to what is left", wheel(100), 250, 50],
    ["fully right: the page scrolls", wheel(100), 300, null],
    ["fully left going back: the page scrolls", wheel(-40), 0, null],
    ["back by the amount", wheel(-40), 100, -40],
    ["Shift leaves it to the page", wheel(40, { shiftKey: true }), 0, null],
    ["Ctrl leaves it to the page", wheel(40, { ctrlKey: true }), 0, null],
    ["a mostly horizontal turn is left alone", wheel(10, { deltaX: 20 }), 0, null],
    ["equal parts are left alone", wheel(10, { deltaX: -10 }), 0, null],
  ])("%s", (_name, input, left, expected) => {
    expect(wheelScrollBy(input, strip(left))).toBe(expected);
  });
});

describe("tab keys", () => {
  it.each<[string, number, number | null]>([
    ["ArrowRight", 3, 0],
    ["ArrowDown", 1, 2],
    ["ArrowLeft", 0, 3],
    ["ArrowUp", 2, 1],
    ["Home", 2, 0],
    ["End", 0, 3],
    ["Enter", 1, null],
  ])("%s from %i", (key, from, to) => {
    expect(tabKeyTarget(key, from, 4)).toBe(to);
  });
});

describe("member addresses and panel checks", () => {
  const members = [{ email: "ann@example.com", role: "viewer" as const }];
  it.each<[string, string, object]>([
    [" Bob@Example.com ", "normalised", { email: "bob@example.com" }],
    ["not an address", "invalid", { error: "invalidEmail" }],
    ["ME@example.com", "own", { error: "ownEmail" }],
    ["ANN@example.com", "listed", { error: "duplicateEmail" }],
  ])("%s: %s", (text, _why, expected) => {
    expect(checkNewAddress(text, members, "me@example.com")).toEqual(expected);
  });

  it("an enterprise address outside the eligible set is refused", () => {
    expect(checkNewAddress("zed@example.com", [], null, new Set(["ann@example.com"]))).toEqual({ error: "notEligibleMember" });
  });

  type Check = Parameters<typeof panelCheck>[0];
  const base: Check = { visibility: "shared", signedIn: true, enterpriseView: false, members: [], ownerEmail: "me@example.com", hasAudience: false };
  it.each<[string, Partial<Check>, string | null]>([
    ["private sends", { visibility: "private", signedIn: false }, null],
    ["signed out first", { signedIn: false, members: [{ email: "me@example.com", role: "viewer" }] }, "signInToShare"],
    ["the owner in the list", { members: [{ email: "me@example.com", role: "viewer" }] }, "fixMembers"],
    ["enterprise with nobody", { enterpriseView: true }, "audienceRequired"],
    ["enterprise with a group", { enterpriseView: true, hasAudience: true }, null],
    ["personal with nobody", {}, null],
  ])("%s", (_name, input, expected) => {
    expect(panelCheck({ ...base, ...input })).toBe(expected);
  });
});

describe("search scope", () => {
  const work = { collection: { id: "work" } };
  it.each<[string, object, object, string | null, object, string | null]>([
    ["a search sets the single scope aside", work, { ...work, search: "a" }, null, { search: "a" }, "work"],
    ["several scopes stay", { collections: [{ id: "a" }, { id: "b" }] }, { collections: [{ id: "a" }, { id: "b" }], search: "a" }, null, { collections: [{ id: "a" }, { id: "b" }], search: "a" }, null],
    ["ending it restores the scope", { search: "a" }, {}, "work", work, null],
    ["scoped during the search: nothing to restore", { search: "a" }, { search: "a", collection: { id: "home" } }, "work", { search: "a", collection: { id: "home" } }, null],
    ["ending a search that is scoped keeps that scope", { search: "a", collection: { id: "home" } }, { collection: { id: "home" } }, null, { collection: { id: "home" } }, null],
    ["typing on keeps the memory", { search: "a" }, { search: "ab" }, "work", { search: "ab" }, "work"],
  ])("%s", (_name, prev, next, remembered, filter, after) => {
    expect(searchScope(prev, next, remembered)).toEqual({ filter, remembered: after });
  });
});
