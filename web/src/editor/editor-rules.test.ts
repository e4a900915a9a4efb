import { describe, expect, it } from "vitest";
import { countText } from "./counts";
import { codeBlock, insertLink, insertTable, toggleLinePrefix, wrapSelection, type SourceState } from "./markdown-commands";
import { currentVisualText, disallowedType, normalizeTree, parseMarkdown, visualVerdict } from "./markdown-tree";

const at = (text: string, from = 0, to = text.length): SourceState => ({ text, from, to });

describe("Markdown-mode commands", () => {
  it.each([
    ["heading on two lines", toggleLinePrefix(at("a\nb"), "heading").text, "## a\n## b"],
    ["heading off when all have it", toggleLinePrefix(at("## a\n## b"), "heading").text, "a\nb"],
    ["heading added where missing", toggleLinePrefix(at("## a\nb"), "heading").text, "## a\n## b"],
    ["only the touched lines", toggleLinePrefix(at("x\ny\nz", 2, 3), "quote").text, "x\n> y\nz"],
    ["task list", toggleLinePrefix(at("todo"), "taskList").text, "- [ ] todo"],
    ["numbered list", toggleLinePrefix(at("a\nb"), "orderedList").text, "1. a\n1. b"],
    ["bold", wrapSelection(at("one two", 4, 7), "bold").text, "one **two**"],
    ["italic", wrapSelection(at("x"), "italic").text, "*x*"],
    ["strike", wrapSelection(at("x"), "strike").text, "~~x~~"],
    ["code", wrapSelection(at("x"), "code").text, "`x`"],
    ["code fence", codeBlock(at("a b c", 2, 3)).text, "a \n```\nb\n```\n c"],
    ["table skeleton", insertTable(at("text")).text, "text\n\n| Column | Column |\n| --- | --- |\n|  |  |\n"],
    ["link over a selection", insertLink(at("see docs", 4, 8), "https://x.test/a").text, "see [docs](https://x.test/a)"],
    ["link without selection", insertLink(at("", 0, 0), "https://x.test").text, "[https://x.test](https://x.test)"],
    ["link with a space", insertLink(at("a"), "https://x.test/a b").text, "[a](<https://x.test/a b>)"],
    ["link with brackets", insertLink(at("a"), "https://x.test/(a)<b>").text, "[a](<https://x.test/(a)%3Cb%3E>)"],
    ["link without address", insertLink(at("keep", 0, 4), "").text, "keep"],
  ])("%s", (_name, got, want) => {
    expect(got).toBe(want);
  });

  it("keeps the wrapped text selected", () => {
    expect(wrapSelection(at("one two", 4, 7), "bold")).toEqual({ text: "one **two**", from: 6, to: 9 });
  });
});

describe("counts", () => {
  const text = "Hello, wörld 👍🏽 and 42";
  it("use the segmenter: word-like segments and grapheme clusters", () => {
    expect(countText(text)).toEqual({ words: 4, characters: 21 });
  });
  it("fall back to letter and digit runs and code points", () => {
    expect(countText(text, null)).toEqual({ words: 4, characters: 22 });
    expect(countText("", null)).toEqual({ words: 0, characters: 0 });
  });
});

describe("the visual-mode rule", () => {
  const same = (markdown: string) => markdown;
  it.each([
    ["# Title\n\nSome *text* and **bold**.\n\n- a\n- b\n", "visual"],
    ["| a | b |\n| - | - |\n| 1 | 2 |\n", "visual"],
    ["<div>raw</div>\n", "sourceOnly"],
    ["Note[^1]\n\n[^1]: the note\n", "sourceOnly"],
    ["$x^2$\n", "sourceOnly"],
    ["[ref]\n\n[ref]: https://x.test\n", "sourceOnly"],
  ] as const)("%j is %s", (text, verdict) => {
    expect(visualVerdict(text, same)).toBe(verdict);
  });

  it("is source only when the engine writes back another tree", () => {
    expect(visualVerdict("a *b*", (m) => m.replace("*b*", "b"))).toBe("sourceOnly");
    expect(visualVerdict("a *b*", (m) => m.replace("*b*", "_b_"))).toBe("visual");
    expect(visualVerdict("x".repeat(65_537), same)).toBe("tooLarge");
  });

  it("compares trees without positions, in sorted keys, without empty values", () => {
    expect(normalizeTree({ b: 1, a: "", position: { start: 1 }, c: [], d: {}, e: null, f: [{ z: 1, y: 2 }] })).toEqual({
      b: 1,
      f: [{ y: 2, z: 1 }],
    });
    expect(disallowedType(parseMarkdown("<b>x</b>"))).toBe("html");
  });

  it("gives no current text when the engine's Markdown reads back differently", () => {
    expect(currentVisualText("base", false, "ignored", () => "other")).toBe("base");
    expect(currentVisualText("base", true, "a *b*", (m) => m)).toBe("a *b*");
    expect(currentVisualText("base", true, "a *b*", () => "a b")).toBeNull();
  });
});
