// @vitest-environment jsdom
import { existsSync, readdirSync, statSync } from "node:fs";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useFakeDesktopWithFiles } from "../../tests/fake-host/unit";
import { captureDroppedTransfer, sanitizeFileName, type DropDeps, type Transfer, type TransferFile } from "./drop";
import { sanitizeRichHtml } from "../ui/sanitize";
import { createDropTransfer } from "./stage";

const MiB = 1024 * 1024;
const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);

function file(name: string, size: number, type = "application/octet-stream", content?: Uint8Array): TransferFile {
  return { name, type, size, arrayBuffer: async () => (content ?? new Uint8Array(size)).slice().buffer as ArrayBuffer };
}
const transfer = (t: Partial<Transfer>): Transfer => ({ files: [], text: null, html: null, uriList: null, ...t });

function deps(over: Partial<DropDeps> = {}): DropDeps {
  let n = 0;
  return { newId: () => `id${++n}`, sanitize: (html) => html, renderPng: async () => PNG, ...over };
}

describe("sanitizeFileName", () => {
  const long = "é".repeat(150) + ".pdf"; // 300 bytes of base
  it.each([
    ["CON.txt", "_CON.txt"],
    ["lpt9.tar.gz", "_lpt9.tar.gz"],
    ["CONSOLE.txt", "CONSOLE.txt"],
    ["a/b/report.pdf", "report.pdf"],
    ["C:\\Users\\me\\notes.md", "notes.md"],
    ["   ..", "file"],
    ["___", "file"],
    ["evil\u202Etxt.exe", "evil_txt.exe"],
    ["a<b>c:d|e?f*g\"h\u0007.txt", "a_b_c_d_e_f_g_h_.txt"],
    ["  name .", "name"],
    [".bashrc", ".bashrc"],
  ])("%j → %j", (name, expected) => {
    expect(sanitizeFileName(name)).toBe(expected);
  });

  it("cuts a long name to 255 bytes on a character boundary and keeps the extension", () => {
    const out = sanitizeFileName(long);
    expect(new TextEncoder().encode(out).length).toBeLessThanOrEqual(255);
    expect(out).toBe("é".repeat(125) + ".pdf");
  });
});

describe("captureDroppedTransfer: files", () => {
  it("keeps 128 of 130 files and counts 2 as too many", async () => {
    const files = Array.from({ length: 130 }, (_, i) => file(`f${i}.txt`, 3, "text/plain"));
    const r = await captureDroppedTransfer(transfer({ files }), deps());
    expect(r.capture.files).toHaveLength(128);
    expect(r.skipped).toEqual({ tooLarge: 0, tooMany: 2, notFiles: 0, unreadable: 0 });
    expect(r.bytes.size).toBe(128);
    expect(r.capture.captureId).toBe(r.captureId);
  });

  it.each<[string, TransferFile[], number, number, number]>([
    ["one 9 MB file", [file("big.bin", 9_000_000)], 0, 1, 0],
    ["a running total over 32 MiB", Array.from({ length: 5 }, (_, i) => file(`p${i}`, 7 * MiB)), 4, 1, 0],
    ["a file larger when read than it claimed", [{ ...file("liar", 1), arrayBuffer: async () => new ArrayBuffer(9 * MiB) }], 0, 1, 0],
    ["an unreadable file", [{ ...file("gone", 1), arrayBuffer: () => Promise.reject(new Error("gone")) }, file("ok", 2)], 1, 0, 1],
  ])("%s", async (_name, files, kept, tooLarge, unreadable) => {
    const r = await captureDroppedTransfer(transfer({ files }), deps());
    expect(r.capture.files?.length ?? 0).toBe(kept);
    expect(r.skipped).toMatchObject({ tooLarge, unreadable });
  });

  it.each([
    ["Text/Plain", "text/plain"],
    ["application/vnd.ms-excel", "application/vnd.ms-excel"],
    ["", null],
    ["text", null],
    ["text/plain; charset=utf-8", null],
  ])("mime type %j becomes %j", async (type, mimeType) => {
    const r = await captureDroppedTransfer(transfer({ files: [file("a.txt", 1, type), file("b", 1)] }), deps());
    expect(r.capture.files![0]).toEqual({ name: "a.txt", mimeType, byteLength: 1, assetId: "id2" });
    expect(r.capture.localAssets).toEqual({ id2: "id2", id3: "id3" });
  });

  it.each<[string, TransferFile, boolean, boolean]>([
    ["a PNG file is used as it is", file("shot.png", PNG.length, "image/png", PNG), true, false],
    ["a JPEG is converted to PNG", file("photo.jpg", 4, "image/jpeg"), true, true],
    ["an image by extension alone", file("photo.webp", 4, ""), true, true],
    ["a PDF stays a file", file("doc.pdf", 4, "application/pdf"), false, false],
  ])("%s", async (_name, f, image, rendered) => {
    const renderPng = vi.fn(async () => PNG);
    const r = await captureDroppedTransfer(transfer({ files: [f] }), deps({ renderPng }));
    expect(renderPng).toHaveBeenCalledTimes(rendered ? 1 : 0);
    if (image) {
      expect(r.capture).toMatchObject({ image: "id2", files: null, localAssets: {} });
      expect(Array.from(r.bytes.get("id2")!)).toEqual(Array.from(PNG));
    } else {
      expect(r.capture).toMatchObject({ image: null, files: [{ name: "doc.pdf", mimeType: "application/pdf" }] });
    }
  });

  it("an image that does not convert stays a file", async () => {
    const r = await captureDroppedTransfer(transfer({ files: [file("x.gif", 4, "image/gif")] }), deps({ renderPng: async () => null }));
    expect(r.capture).toMatchObject({ image: null, files: [{ name: "x.gif" }] });
  });
});

describe("captureDroppedTransfer: markup", () => {
  it("a lone link gives a text capture of the link and nothing to stage", async () => {
    const r = await captureDroppedTransfer(transfer({ uriList: "# comment\r\n  HTTPS://example.com/a  \r\n" }), deps());
    expect(r.capture).toMatchObject({ text: "HTTPS://example.com/a", captureId: null, richContent: null, files: null });
    expect(r.bytes.size).toBe(0);
  });

  it("inlines the first 12 of 14 images as tandrill-asset PNGs", async () => {
    const imgs = Array.from({ length: 14 }, (_, i) => `<img src="data:image/png;base64,AAA${i}" srcset="x 2x">`).join("");
    const renderPng = vi.fn(async () => PNG);
    const r = await captureDroppedTransfer(transfer({ html: `<p>Hi</p><img src="ftp://x/y.png">${imgs}` }), deps({ renderPng }));
    expect(renderPng).toHaveBeenCalledTimes(12);
    const rich = r.capture.richContent!;
    expect(rich.assets).toHaveLength(13);
    expect(rich.assets[0]).toMatchObject({ kind: "native", contentType: "application/octet-stream" });
    expect(rich.assets.slice(1).every((a) => a.kind === "preview" && a.contentType === "image/png")).toBe(true);
    const item = rich.items[0]!;
    expect(item.images).toHaveLength(12);
    expect(item.formats).toEqual([{ type: "public.html", status: "captured", assetId: rich.assets[0]!.id }]);
    expect(item.html!.match(/tandrill-asset:/g)).toHaveLength(12);
    // Only the two images past the limit keep theirs (the stand-in sanitiser keeps srcset).
    expect(item.html!.match(/srcset/g)).toHaveLength(2);
    expect(item.text).toBe("Hi");
    expect(new TextDecoder().decode(r.bytes.get(rich.assets[0]!.id))).toBe(item.html);
    expect(r.capture.localAssets).toEqual(Object.fromEntries(rich.assets.map((a) => [a.id, a.id])));
  });

  it("keeps only the inlined images whose reference survives the sanitiser", async () => {
    const html = `<img src="https://a.example/1.png"><b><img src="//b.example/2.png"></b>`;
    const sanitize = (h: string) => h.replace(/<b>.*<\/b>/, "");
    const r = await captureDroppedTransfer(transfer({ html, text: "t" }), deps({ sanitize }));
    expect(r.capture.richContent!.items[0]!.images).toEqual(["id2"]);
    expect(r.bytes.has("id3")).toBe(false);
  });

  it("with the real sanitiser, an image inside removed markup is not kept and links get noreferrer", async () => {
    const html = `<a href="https://x.example/">x</a><img src="data:image/png;base64,AA"><object><img src="data:image/png;base64,BB"></object><script>alert(1)</script>`;
    const r = await captureDroppedTransfer(transfer({ html }), deps({ sanitize: sanitizeRichHtml }));
    const item = r.capture.richContent!.items[0]!;
    expect(item.images).toEqual(["id2"]);
    expect(r.bytes.has("id3")).toBe(false);
    expect(item.html).not.toContain("script");
    expect(item.html).toContain('rel="noreferrer"');
    expect(item.text).toBe("x");
  });

  it.each<[string, Uint8Array | null]>([
    ["not a PNG", new Uint8Array([1, 2, 3])],
    ["empty", new Uint8Array()],
    ["no result", null],
  ])("an inlined image that renders %s is skipped", async (_name, png) => {
    const r = await captureDroppedTransfer(transfer({ html: `<img src="data:image/gif;base64,R0">x` }), deps({ renderPng: async () => png }));
    expect(r.capture.richContent!.items[0]!.images).toEqual([]);
    expect(r.capture.richContent!.items[0]!.html).toContain("data:image/gif");
  });

  it("HTML over 8 MiB in UTF-8 gives the text alone; longer than the limit is not read", async () => {
    const big = "<p>" + "é".repeat(4.5 * MiB) + "</p>";
    const r = await captureDroppedTransfer(transfer({ html: big, text: "plain" }), deps());
    expect(r.capture).toMatchObject({ text: "plain", richContent: null, captureId: null });
    const long = await captureDroppedTransfer(transfer({ html: "x".repeat(8 * MiB + 1) }), deps());
    expect(long.bytes.size).toBe(0);
    expect(long.capture.text).toBeNull();
  });

  it("text falls back to the sanitised HTML's text without scripts or styles", async () => {
    const r = await captureDroppedTransfer(transfer({ html: "<style>p{}</style><p>Seen</p><script>hidden()</script>" }), deps());
    expect(r.capture.text).toBe("Seen");
  });

  it("files and markup over 32 MiB together keep the text and the files only", async () => {
    const files = Array.from({ length: 4 }, (_, i) => file(`p${i}`, 8 * MiB));
    const r = await captureDroppedTransfer(transfer({ files, html: "<p>a</p>", text: "a" }), deps());
    expect(r.capture).toMatchObject({ text: "a", richContent: null });
    expect(r.bytes.size).toBe(4);
  });
});

describe("the desktop drop port", () => {
  const fake = useFakeDesktopWithFiles();
  const notices = { error: vi.fn(), warning: vi.fn(), info: vi.fn() };
  afterEach(() => vi.clearAllMocks());
  const port = (over: Partial<DropDeps> = {}) => {
    const delivered: unknown[] = [];
    const drop = createDropTransfer({ deps: deps(over), notices })((c) => delivered.push(c));
    return { drop, delivered };
  };
  const fsCalls = () => fake.current.calls.filter((c) => c.cmd.startsWith("plugin:fs|"));

  it("stages each asset as a new 0600 file in a new 0700 capture folder, then delivers", async () => {
    const { drop, delivered } = port();
    await drop(transfer({ files: [file("a.txt", 2, "text/plain"), file("b.txt", 3, "text/plain")] }));
    const folder = fake.files.data("clipboard", "id1");
    expect(statSync(folder).mode & 0o777).toBe(0o700);
    expect(readdirSync(folder).sort()).toEqual(["id2", "id3"]);
    expect(statSync(`${folder}/id2`).mode & 0o777).toBe(0o600);
    expect(fsCalls().map((c) => [c.cmd, c.args])).toEqual([
      ["plugin:fs|exists", { path: fake.files.data("clipboard") }],
      ["plugin:fs|mkdir", { path: fake.files.data("clipboard"), options: { mode: 0o700 } }],
      ["plugin:fs|mkdir", { path: folder, options: { mode: 0o700 } }],
      ["plugin:fs|write_file", { path: `${folder}/id2`, options: { createNew: true, mode: 0o600 } }],
      ["plugin:fs|write_file", { path: `${folder}/id3`, options: { createNew: true, mode: 0o600 } }],
    ]);
    expect(delivered).toEqual([expect.objectContaining({ captureId: "id1", files: expect.any(Array) })]);
  });

  it("a failure on the third file leaves no capture folder and delivers nothing", async () => {
    fake.files.faults.set("plugin:fs|write_file", (_a, n) => (n === 3 ? "write_file: No space left on device" : undefined));
    const { drop, delivered } = port();
    const files = [1, 2, 3, 4].map((i) => file(`f${i}`, 1));
    await expect(drop(transfer({ files }))).rejects.toThrow("Dropped content could not be staged");
    expect(existsSync(fake.files.data("clipboard", "id1"))).toBe(false);
    expect(delivered).toEqual([]);
  });

  it("a 9 MB file alone fails with the skipped notice, which is also shown", async () => {
    const { drop } = port();
    const text = "Not saved: 1 file too large (8 MB per file, 32 MB per copy)";
    await expect(drop(transfer({ files: [file("big", 9_000_000)] }))).rejects.toThrow(text);
    expect(notices.warning).toHaveBeenCalledWith(text);
    expect(fsCalls()).toEqual([]);
  });

  it.each<[string, Partial<DropDeps>, Partial<Transfer>, string]>([
    ["an empty drop", {}, {}, "There is no supported content to save"],
    ["a capture id that is not an id", { newId: () => "../x" }, { text: "t" }, "Invalid dropped capture id"],
  ])("%s fails", async (_name, over, t, message) => {
    const { drop, delivered } = port(over);
    await expect(drop(transfer(t))).rejects.toThrow(message);
    expect(delivered).toEqual([]);
  });

  it("an asset id that is not an id fails before any folder is made", async () => {
    let n = 0;
    const { drop } = port({ newId: () => (++n === 1 ? "cap" : "bad/id") });
    await expect(drop(transfer({ files: [file("a", 1)] }))).rejects.toThrow("Invalid dropped asset id");
    expect(fsCalls()).toEqual([]);
  });

  it("a text-only drop is delivered without staging", async () => {
    const { drop, delivered } = port();
    await drop(transfer({ text: "hello" }));
    expect(delivered).toEqual([expect.objectContaining({ text: "hello", captureId: null })]);
    expect(fsCalls()).toEqual([]);
  });
});
