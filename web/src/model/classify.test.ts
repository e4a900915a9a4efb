import { describe, expect, it } from "vitest";
import { classifyCapture, isLink, richStrength, richSubType, type CaptureFacts } from "./classify";
import type { RichClipboardContent, RichItem } from "./types";

describe("isLink", () => {
  it.each([
    ["https://example.com/path?q=1", true],
    ["  http://example.com  ", true],
    ["ftp://files.example.com/x", true],
    ["ftps://files.example.com/x", true],
    ["HTTPS://EXAMPLE.COM", true],
    ["example.com", false],
    ["https://", false],
    ["https:example.com", false],
    ["https://exa mple.com", false],
    ["https://example.com/\u0007", false],
    ['https://example.com/"x"', false],
    ["https://example.com/{x}", false],
    ["https://example.com/a|b", false],
    ["file:///etc/passwd", false],
    ["javascript:alert(1)", false],
    ["", false],
    ["   ", false],
    ["tel:+12", false],
    ["tel:+123", true],
    ["tel:123", true],
    ["tel:+1a", false],
    ["sms:+44(20)7946-0000", true],
    ["mailto:someone@example.com", true],
    ["mailto:someone@example.com?subject=Hi", true],
    ["mailto:someone@localhost", false],
    ["mailto:a@b@example.com", false],
    ["mailto:a,b@example.com", false],
    ["mailto:@example.com", false],
    ["mailto:someone@example.com?subject=Hi there", false],
  ])("%j → %s", (text, expected) => {
    expect(isLink(text)).toBe(expected);
  });

  it("refuses a link longer than 2,048 characters and takes one of exactly 2,048", () => {
    const base = "https://example.com/";
    expect(isLink(base + "a".repeat(2048 - base.length))).toBe(true);
    expect(isLink(base + "a".repeat(2049 - base.length))).toBe(false);
  });
});

const rich = (items: RichItem[], extra: Partial<RichClipboardContent> = {}): RichClipboardContent => ({
  version: 1,
  assets: [],
  items,
  ...extra,
});
const fmt = (type: string, status: "captured" | "unavailable" | "too_large" = "captured") => ({ type, status });

describe("richStrength and richSubType", () => {
  it.each<[string, RichClipboardContent | null, string, string | null]>([
    ["no rich content", null, "none", null],
    ["html with a table", rich([{ formats: [fmt("text/html")], html: "<table><tr><td>1</td></tr></table>" }]), "strong", "html"],
    ["html with bold text", rich([{ formats: [fmt("public.html")], html: "<p>hi <b>there</b></p>" }]), "strong", "html"],
    ["html with plain paragraphs", rich([{ formats: [fmt("text/html")], html: "<p>hi</p><div>x</div>" }]), "none", null],
    ["html whose tag lies past 65,536 characters", rich([{ formats: [fmt("text/html")], html: "x".repeat(65_536) + "<b>late</b>" }]), "none", null],
    ["a tag name that only starts like one", rich([{ formats: [fmt("text/html")], html: "<body><section>x</section>" }]), "none", null],
    ["rtf alone", rich([{ formats: [fmt("public.rtf")], text: "x" }]), "weak", null],
    ["word format", rich([{ formats: [fmt("com.microsoft.word.doc"), fmt("public.utf8-plain-text")], text: "x" }]), "strong", "office-word"],
    ["excel format", rich([{ formats: [fmt("com.microsoft.Excel.sheet")], text: "a\tb" }]), "strong", "office-excel"],
    ["unavailable word format", rich([{ formats: [fmt("com.microsoft.word.doc", "unavailable")], text: "x" }]), "none", null],
    ["figma format", rich([{ formats: [fmt("application/x-figma")], text: "x" }]), "strong", "figma"],
    ["pdf format", rich([{ formats: [fmt("com.adobe.pdf")] }]), "strong", null],
    ["an image format that mentions pdf is image-like", rich([{ formats: [fmt("image/pdf-preview")] }]), "none", null],
    ["drawing format", rich([{ formats: [fmt("Excalidraw/Clipboard")], text: "{}" }]), "strong", "excalidraw"],
    ["drawing structure", rich([{ formats: [], structure: { kind: "excalidraw", elements: [] } }]), "strong", "excalidraw"],
    ["table structure with a tab and no html", rich([{ formats: [], text: "a\tb", structure: { kind: "table", tables: [] } }]), "strong", "tsv-table"],
    ["table structure with html", rich([{ formats: [fmt("text/html")], text: "a\tb", html: "<table></table>", structure: { kind: "table", tables: [] } }]), "strong", "html"],
    ["edited text", rich([{ formats: [fmt("com.microsoft.word.doc")], html: "<b>x</b>" }], { textEdited: true }), "none", null],
    ["first matching item wins", rich([{ formats: [fmt("public.rtf")] }, { formats: [fmt("application/x-figma")] }, { formats: [fmt("com.microsoft.word")] }]), "strong", "figma"],
  ])("%s", (_name, content, strength, subType) => {
    expect(richStrength(content)).toBe(strength);
    expect(richSubType(content)).toBe(subType);
  });
});

describe("classifyCapture", () => {
  const strongRich = rich([{ formats: [fmt("text/html")], html: "<b>x</b>", text: "x" }]);
  it.each<[string, CaptureFacts, string | null, string | null]>([
    ["files beat an image", { fileCount: 1, image: "asset:a" }, "files", null],
    ["strong rich content", { richContent: strongRich, text: "x" }, "rich_content", "html"],
    ["weak rich content with an image", { richContent: rich([{ formats: [fmt("public.rtf")], images: ["img1"] }]) }, "image", null],
    ["an image", { image: "/staging/abc.png" }, "image", null],
    ["a link", { text: "https://example.com" }, "link", null],
    ["a fenced block with a language", { text: "```python\nprint(1)\n```" }, "code", "python"],
    ["a fenced block with blanks after the language", { text: "  ```c++  \nint x;\n```  " }, "code", "c++"],
    ["a fenced block without a language", { text: "```\nx\n```" }, "code", null],
    ["a fence that is not closed", { text: "```python\nprint(1)\n" }, null, null],
    ["a fence followed by more text", { text: "```\nx\n```\nmore" }, null, null],
    ["a JSON object", { text: '{"a": 1}' }, "code", null],
    ["a JSON array of objects", { text: "[{}]" }, "code", null],
    ["a JSON array of numbers", { text: "[1, 2]" }, null, null],
    ["an empty JSON object", { text: "{}" }, null, null],
    ["an empty JSON array", { text: "[]" }, null, null],
    ["braces that do not parse", { text: "{not json}" }, null, null],
    ["a JSON object over 65,536 characters", { text: `{"a": "${"x".repeat(65_536)}"}` }, null, null],
    ["an XML document", { text: '<?xml version="1.0"?>\n<a/>' }, "code", null],
    ["a doctype", { text: "<!DOCTYPE html><html></html>" }, "code", null],
    ["an HTML fragment", { text: "<div class='x'>hi</div>" }, "code", null],
    ["a self-closing tag", { text: "<br/>" }, "code", null],
    ["an opening tag that never closes", { text: "<div>hi" }, null, null],
    ["a comparison", { text: "a < b and c > d" }, null, null],
    ["a plain sentence", { text: "Hello there, friend." }, null, null],
    ["nothing", {}, null, null],
    [
      "edited rich content by its text",
      { text: "https://example.com", richContent: rich([{ formats: [fmt("com.microsoft.word")], html: "<b>x</b>" }], { textEdited: true }) },
      "link",
      null,
    ],
  ])("%s", (_name, capture, type, subType) => {
    const c = classifyCapture(capture);
    expect(c).toEqual({ type, subType, confidence: type === null ? 0 : 1 });
  });
});
