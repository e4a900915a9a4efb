import { describe, expect, it } from "vitest";
import { fileIconKind, formatSize, thumbnailFile, type PreviewFile } from "./files";
import { imageSource } from "./image-source";
import { isAllowedMarkdownImage } from "./markdown-image";

describe("formatSize", () => {
  it.each([
    [999_950, "1 MB"],
    [9_949, "9.9 KB"],
    [9_950, "10 KB"],
    [999, "999 B"],
    [1_000, "1 KB"],
    [999_499, "999 KB"],
    [1_500_000_000, "1.5 GB"],
    [0, "0 B"],
    [-1, "0 B"],
    [Number.NaN, "0 B"],
    [Number.POSITIVE_INFINITY, "0 B"],
  ])("%d bytes → %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe("fileIconKind", () => {
  it.each([
    ["image/png", "image"],
    ["video/mp4", "video"],
    ["audio/ogg", "audio"],
    ["application/pdf", "pdf"],
    ["application/zip", "archive"],
    ["application/x-7z-compressed", "archive"],
    ["text/csv", "spreadsheet"],
    ["application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "spreadsheet"],
    ["application/json", "code"],
    ["text/html; charset=utf-8", "code"],
    ["text/plain", "text"],
    ["application/octet-stream", "file"],
    [null, "file"],
  ])("%s → %s", (type, kind) => {
    expect(fileIconKind(type)).toBe(kind);
  });
});

describe("thumbnailFile", () => {
  const f = (name: string, mimeType: string | null, byteLength: number): PreviewFile => ({ assetId: name, name, mimeType, byteLength });
  it.each<[string, PreviewFile[], string | null]>([
    ["the first image of an allowed type", [f("a.txt", "text/plain", 5), f("b.png", "image/png", 10), f("c.gif", "image/gif", 10)], "b.png"],
    ["an empty image is skipped", [f("a.png", "image/png", 0), f("b.webp", "image/webp", 1)], "b.webp"],
    ["10 MiB is the largest", [f("a.png", "image/png", 10_485_761), f("b.bmp", "image/bmp", 10_485_760)], "b.bmp"],
    ["an image type outside the list", [f("a.svg", "image/svg+xml", 10), f("b.tiff", "image/tiff", 10)], null],
    ["a size that is not a number", [{ assetId: "x", name: "x.png", mimeType: "image/png", byteLength: Number.NaN }], null],
  ])("%s", (_name, files, want) => {
    expect(thumbnailFile(files)?.name ?? null).toBe(want);
  });
});

describe("imageSource", () => {
  it.each<[unknown, ReturnType<typeof imageSource>]>([
    ["asset:abc_-1", { kind: "asset", assetId: "abc_-1" }],
    ["asset:", null],
    ["asset:../x", null],
    ["https://a.example/x.png", { kind: "url", url: "https://a.example/x.png" }],
    ["http://x.example/a.png", null],
    ["http://x/?https", null],
    ["javascript:alert('https')", null],
    ["data:image/png;base64,https", null],
    ["//a.example/https.png", null],
    ["", null],
    [42, null],
  ])("%j", (value, want) => {
    expect(imageSource(value)).toEqual(want);
  });
});

describe("isAllowedMarkdownImage", () => {
  it.each<[unknown, boolean]>([
    ["data:image/png;base64,AAAA", true],
    ["DATA:IMAGE/gif;base64,AAAA", true],
    ["images/a.png", true],
    ["a%20b.png", true],
    ["../up.png", true],
    ["https://a.example/x.png", false],
    ["//a.example/x.png", false],
    ["javascript:alert(1)", false],
    ["data:text/html,<b>", false],
    ["a b.png", false],
    ["a\\b.png", false],
    ["%2F%2Fa.example/x.png", false],
    ["javascript%3Aalert(1)", false],
    ["a%0Ab.png", false],
    ["%E0%A4%A.png", false],
    ["", false],
    [undefined, false],
  ])("%j → %s", (src, ok) => {
    expect(isAllowedMarkdownImage(src)).toBe(ok);
  });
});
