// @vitest-environment jsdom
import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { RichItem } from "../model";
import { buildHtmlPreview } from "./html-preview";
import { createDefaultFormatRegistry, FORMAT_HANDLERS } from "./index";
import { richItemPreview } from "./preview";
import { buildFormatRegistry, parseEnabledFormats, type FormatHandler } from "./registry";

afterEach(cleanup);

const ALL = ["plain-text", "image", "html", "rtf", "tsv-table", "excalidraw", "office-word", "office-excel", "figma"];

describe("parseEnabledFormats", () => {
  it.each<[string | null | undefined, string[]]>([
    [undefined, ALL],
    [null, ALL],
    ["plain-text, tsv-table, office-excel", ["plain-text", "tsv-table", "office-excel"]],
    ["plain-text, plain-text,", ["plain-text"]],
    [" , ,", []],
  ])("%j", (list, expected) => {
    expect(parseEnabledFormats(list)).toEqual(expected);
  });
});

describe("buildFormatRegistry", () => {
  it("enables all nine in dependency order with the default list and warns about nothing", () => {
    const warn = vi.fn();
    const registry = createDefaultFormatRegistry(undefined, warn);
    expect(registry.ids).toEqual(ALL);
    expect(registry.disabled).toEqual([]);
    expect(warn).not.toHaveBeenCalled();
  });

  it.each<[string, string, string[], string[]]>([
    [
      "office-excel alone enables nothing",
      "office-excel",
      [],
      ['Native format "office-excel" disabled (dependency not enabled: tsv-table)'],
    ],
    ["a chain in order", "plain-text, tsv-table, office-excel", ["plain-text", "tsv-table", "office-excel"], []],
    ["a chain listed backwards comes out in dependency order", "office-excel, tsv-table, plain-text", ["plain-text", "tsv-table", "office-excel"], []],
    ["a repeat gives one", "plain-text, plain-text,", ["plain-text"], []],
    ["word without html", "plain-text, office-word", ["plain-text"], ['Native format "office-word" disabled (dependency not enabled: html)']],
  ])("%s", (_name, list, ids, warnings) => {
    const warn = vi.fn();
    const registry = createDefaultFormatRegistry(list, warn);
    expect(registry.ids).toEqual(ids);
    expect(warn.mock.calls.map((c) => c[0])).toEqual(warnings);
  });

  const def = (id: string, dependsOn?: string[]): FormatHandler => ({ id, dependsOn, matches: () => true });
  it.each<[string, FormatHandler[], string[], string]>([
    ["an unknown enabled id", [...FORMAT_HANDLERS], ["plain-text", "markdown"], "Unknown native format id: markdown"],
    ["a repeated id", [def("a"), def("a")], ["a"], "Duplicate native format id: a"],
    ["an unknown dependency", [def("a", ["b"])], ["a"], 'Native format "a" depends on unknown format "b"'],
    ["a cycle", [def("a", ["b"]), def("b", ["a"])], ["a"], "Native format dependency cycle: a -> b -> a"],
    ["a longer cycle reached from outside it", [def("x", ["a"]), def("a", ["b"]), def("b", ["a"])], [], "Native format dependency cycle: x -> a -> b -> a"],
  ])("fails on %s", (_name, definitions, enabled, message) => {
    expect(() => buildFormatRegistry(definitions, enabled, () => undefined)).toThrow(message);
  });
});

describe("handlers match on the item", () => {
  const item = (over: Partial<RichItem>): RichItem => ({ formats: [], text: null, html: null, images: [], ...over });
  const types = (...t: string[]) => t.map((type) => ({ type, status: "captured" as const }));
  const matching = (i: RichItem) =>
    FORMAT_HANDLERS.filter((h) => h.matches(i.formats.map((f) => f.type), i)).map((h) => h.id);
  it.each<[string, RichItem, string[]]>([
    ["an empty text still counts as text", item({ text: "" }), ["plain-text"]],
    ["a tab in the text", item({ text: "a\tb" }), ["plain-text", "tsv-table"]],
    ["rtf in any case", item({ formats: types("Public.RTF") }), ["rtf"]],
    ["a drawing type", item({ text: "{}", formats: types("application/vnd.excalidraw.clipboard+json") }), ["plain-text", "excalidraw"]],
    ["a drawing in the text", item({ text: '{ "type" : "excalidraw/clipboard", "elements": [] }' }), ["plain-text", "excalidraw"]],
    ["a drawing member past 512 characters", item({ text: " ".repeat(512) + '"type":"excalidraw/clipboard"' }), ["plain-text"]],
    ["word and html", item({ html: "<p>x</p>", formats: types("com.microsoft.Word.Doc", "text/html") }), ["html", "office-word"]],
    ["excel", item({ text: "a\tb", formats: types("com.microsoft.excel.xls") }), ["plain-text", "tsv-table", "office-excel"]],
    ["figma and images", item({ images: ["i1"], formats: types("com.figma.data") }), ["image", "figma"]],
  ])("%s", (_name, i, ids) => {
    expect(matching(i)).toEqual(ids);
  });
});

describe("previews", () => {
  const registry = createDefaultFormatRegistry();
  const props = (item: RichItem, urls: Record<string, string> = {}) => ({
    item,
    itemId: "copy1",
    urls,
    imagesNode: <div data-testid="images" />,
  });

  it("shows Word HTML as the main view with the Word caption beside it", () => {
    const item: RichItem = {
      formats: [{ type: "com.microsoft.word.doc", status: "captured" }, { type: "text/html", status: "captured" }],
      text: "Hello",
      html: "<p><b>Hello</b></p>",
    };
    const preview = richItemPreview(registry, props(item));
    const main = render(<>{preview.main?.node}</>);
    expect(main.container.innerHTML).toContain("<b>Hello</b>");
    cleanup();
    expect(preview.supplementary).toHaveLength(1);
    expect(render(<>{preview.supplementary[0]!.node}</>).container.textContent).toBe("Source: Microsoft Word selection");
  });

  it("replaces an image of another item's asset and keeps its own", () => {
    const item: RichItem = {
      formats: [{ type: "text/html", status: "captured" }],
      html: '<p><img src="tandrill-asset:mine" alt="a"><img src="tandrill-asset:theirs"><img src="tandrill-asset:nourl"></p>',
      images: ["mine", "nourl", "extra"],
    };
    const urls = { mine: "asset://localhost/mine", theirs: "asset://localhost/theirs" };
    const built = buildHtmlPreview(item, urls, "Image preview unavailable");
    expect(built.html).toBe(
      '<p><img src="asset://localhost/mine" alt="a"><span>Image preview unavailable</span><span>Image preview unavailable</span></p>',
    );
    expect(built.consumedAssetIds).toEqual(["mine"]);
    const preview = richItemPreview(registry, props(item, urls));
    expect(preview.main?.consumedAssetIds).toEqual(["mine"]);
    expect(preview.images).toEqual(["nourl", "extra"]);
    expect(render(<>{preview.main?.node}</>).container.textContent).toContain("Image preview unavailable");
  });

  it("keeps a click on a link inside the preview from following it or reaching the card", () => {
    const item: RichItem = { formats: [], html: '<p>see <a href="https://example.com">here</a></p>' };
    const card = vi.fn();
    const preview = richItemPreview(registry, props(item));
    const view = render(<div onClick={card}>{preview.main?.node}</div>);
    const link = view.container.querySelector("a")!;
    expect(link.getAttribute("rel")).toBe("noreferrer");
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect(card).not.toHaveBeenCalled();
    fireEvent.click(view.container.querySelector("p")!);
    expect(card).toHaveBeenCalledTimes(1);
  });

  it("renders a table structure without HTML row by row", () => {
    const item: RichItem = { formats: [], text: "a\tb\nc\td", structure: { kind: "table", tables: [{ rows: [["a", "b"], ["c", "d"]] }] } };
    const preview = richItemPreview(registry, props(item));
    const rows = [...render(<>{preview.main?.node}</>).container.querySelectorAll("tr")].map((tr) =>
      [...tr.querySelectorAll("td")].map((td) => td.textContent),
    );
    expect(rows).toEqual([["a", "b"], ["c", "d"]]);
  });

  it("renders a drawing as a structured scene that embeds the images", () => {
    const item: RichItem = {
      formats: [{ type: "excalidraw/clipboard", status: "captured" }],
      text: "{}",
      images: ["i1"],
      structure: {
        kind: "excalidraw",
        elements: [
          { id: "e1", type: "text", text: "Hello" },
          { id: "e2", type: "rectangle", text: "" },
          { id: "e3", type: "text", text: "World" },
          { type: 5 },
        ],
      },
    };
    const preview = richItemPreview(registry, props(item));
    expect(preview.main?.embedsImages).toBe(true);
    expect(preview.images).toEqual([]);
    const view = render(<>{preview.main?.node}</>);
    expect(view.container.querySelector("figcaption")?.textContent).toBe("Structured preview — not a pixel-exact rendering");
    expect([...view.container.querySelectorAll(".rich-scene-counts li")].map((li) => li.textContent)).toEqual([
      "text: 2",
      "rectangle: 1",
      "unknown: 1",
    ]);
    expect([...view.container.querySelectorAll(".rich-scene-elements li")].map((li) => li.textContent)).toEqual([
      "text Hello",
      "rectangle",
      "text World",
      "unknown",
    ]);
    expect(view.getByTestId("images")).toBeTruthy();
  });

  it("falls back to the text, and to nothing for an empty one", () => {
    expect(render(<>{richItemPreview(registry, props({ formats: [], text: "just text" })).main?.node}</>).container.textContent).toBe(
      "just text",
    );
    const empty = richItemPreview(registry, props({ formats: [], text: "", images: ["a"] }));
    expect(empty.main).toBeNull();
    expect(empty.images).toEqual(["a"]);
  });
});
