import { describe, expect, it } from "vitest";
import { canAddTag, cardTags, sortedTagNames } from "./rules";

describe("card tags", () => {
  it.each<[string, unknown, string[]]>([
    ["shorter first, equal lengths in stored order", [{ tagName: "bbb" }, { tagName: "zz" }, { tagName: "aa" }, { tagName: "c" }], ["c", "zz", "aa", "bbb"]],
    ["empty names skipped", [{ tagName: "" }, { tagName: "x" }, {}], ["x"]],
    ["no tags", undefined, []],
  ])("%s", (_name, itemsToTags, expected) => {
    expect(cardTags({ id: "a", itemsToTags })).toEqual(expected);
  });

  it("the dialog lists names in locale order", () => {
    expect(sortedTagNames([{ name: "beta" }, { name: "Alpha" }, { name: "äpfel" }], "de")).toEqual(["Alpha", "äpfel", "beta"]);
  });

  it.each<[string | null, boolean, boolean, boolean]>([
    ["a1", false, false, true],
    ["-1", false, false, false],
    ["", false, false, false],
    [null, false, false, false],
    ["a1", true, false, false],
    ["a1", false, true, false],
  ])("add button for id %s, read-only %s, tagging %s: %s", (id, readOnly, tagging, shown) => {
    expect(canAddTag(id, readOnly, tagging)).toBe(shown);
  });
});
