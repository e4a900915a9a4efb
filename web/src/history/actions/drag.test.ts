// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import type { Item } from "../../model";
import { filesToDrag, webDragData } from "./copy-actions";

const item = (fields: Partial<Item>): Item => ({ id: "c1", ...fields });
const rich = (items: { text?: string; html?: string; images?: string[] }[]) => ({ version: 1 as const, assets: [], items: items.map((i) => ({ formats: [], ...i })) });

describe("what a card drag carries", () => {
  it.each<[string, Partial<Item>, [string, string][]]>([
    ["plain text", { text: "hello" }, [["text/plain", "hello"]]],
    [
      "rich items: sanitised HTML joined by newlines, and their text",
      { richContent: rich([{ text: "a", html: "<b>a</b><script>x()</script>" }, { text: "b", html: '<i onclick="y()">b</i>' }]) },
      [
        ["text/html", "<b>a</b>\n<i>b</i>"],
        ["text/plain", "a\n\nb"],
      ],
    ],
    [
      "a remote image: its address as text and as a link",
      { image: "https://img.example/a.png" },
      [
        ["text/plain", "https://img.example/a.png"],
        ["text/uri-list", "https://img.example/a.png"],
      ],
    ],
    ["a local image carries nothing for the web", { image: "asset:pic" }, []],
    ["an http image is no remote image", { image: "http://img.example/a.png" }, []],
  ])("web drag: %s", (_n, fields, want) => {
    expect(webDragData(item(fields))).toEqual(want);
  });

  it.each<[string, Partial<Item>, { assetId: string; name: string }[]]>([
    ["files first", { files: [{ assetId: "f1", name: "a.txt" }] as Item["files"], image: "asset:pic" }, [{ assetId: "f1", name: "a.txt" }]],
    ["else the local image", { image: "asset:pic" }, [{ assetId: "pic", name: "image.png" }]],
    ["else, without text, the first rich image", { richContent: rich([{ images: [] }, { images: ["r1", "r2"] }]) }, [{ assetId: "r1", name: "image.png" }]],
    ["a rich image with text is no file", { richContent: rich([{ text: "t", images: ["r1"] }]) }, []],
    ["a remote image is no file", { image: "https://img.example/a.png" }, []],
  ])("files: %s", (_n, fields, want) => {
    expect(filesToDrag(item(fields))).toEqual(want);
  });
});
