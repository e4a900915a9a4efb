// Drops and pastes on the fixture page: real Files, real image decoding in
// Chromium, the bytes staged in the fake host's folder.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { beforeEach, describe, expect, it } from "vitest";
import { origin, useSession, type Session } from "./harness";

interface Dropped {
  text: string | null;
  image: string | null;
  captureId: string | null;
  files: { name: string; mimeType: string | null; assetId: string }[] | null;
  localAssets: Record<string, string>;
  richContent: { assets: { id: string; kind: string }[]; items: { html: string; images: string[] }[] } | null;
}

type FileSpec = { name: string; type: string } & ({ text: string } | { canvas: { width: number; height: number; type: string } });
type DropSpec = { files?: FileSpec[]; html?: string; text?: string };

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const deployment = JSON.parse(readFileSync(new URL("../../deployment.defaults.json", import.meta.url), "utf8"));
const BUCKET_IMAGE = `https://${deployment.s3Buckets}.s3.${deployment.s3Region}.${deployment.storageDomain}/hang.png`;

/** Builds the transfer in the page (images drawn on a canvas) and drops it on the target. */
async function drop(s: Session, spec: DropSpec): Promise<void> {
  const before = await s.page.evaluate(() => (window as unknown as { __done: number }).__done);
  await s.page.evaluate(async (spec: DropSpec) => {
    const data = new DataTransfer();
    for (const f of spec.files ?? []) {
      let blob: Blob;
      if ("text" in f) blob = new Blob([f.text]);
      else {
        const canvas = document.createElement("canvas");
        canvas.width = f.canvas.width;
        canvas.height = f.canvas.height;
        const g = canvas.getContext("2d")!;
        g.fillStyle = "#c33";
        g.fillRect(0, 0, f.canvas.width, f.canvas.height);
        blob = await new Promise<Blob>((ok) => canvas.toBlob((b) => ok(b!), f.canvas.type, 0.9));
      }
      data.items.add(new File([blob], f.name, { type: f.type }));
    }
    if (spec.html !== undefined) data.setData("text/html", spec.html);
    if (spec.text !== undefined) data.setData("text/plain", spec.text);
    document.getElementById("target")!.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
  }, spec);
  await s.page.waitForFunction((n) => (window as unknown as { __done: number }).__done > n, before);
}

const captures = (s: Session) => s.page.evaluate(() => (window as unknown as { __captures: Dropped[] }).__captures);
const dropErrors = (s: Session) => s.page.evaluate(() => (window as unknown as { __dropErrors: string[] }).__dropErrors);
const staged = (s: Session, captureId: string, assetId: string) => readFileSync(s.files.data("clipboard", captureId, assetId));

/** A data: URL of a small PNG drawn in the page. */
const dataImages = (s: Session, n: number) =>
  s.page.evaluate((n) => {
    const out: string[] = [];
    for (let i = 0; i < n; i++) {
      const c = document.createElement("canvas");
      c.width = 10 + i;
      c.height = 8;
      c.getContext("2d")!.fillRect(0, 0, 4, 4);
      out.push(c.toDataURL("image/png"));
    }
    return out;
  }, n);

describe("drops on the fixture page", () => {
  const s = useSession({ files: true });
  beforeEach(async () => {
    await s.current.page.goto(`${origin()}/fixtures/drop.html`);
  });

  it("one JPEG gives an image capture whose staged bytes are a PNG", async () => {
    await drop(s.current, { files: [{ name: "photo.jpg", type: "image/jpeg", canvas: { width: 64, height: 48, type: "image/jpeg" } }] });
    const [c] = await captures(s.current);
    expect(c).toMatchObject({ files: null, text: null, localAssets: {} });
    const bytes = staged(s.current, c!.captureId!, c!.image!);
    expect(Array.from(bytes.subarray(0, 8))).toEqual(PNG_SIGNATURE);
    // The IHDR width and height: the picture is not scaled.
    expect([bytes.readUInt32BE(16), bytes.readUInt32BE(20)]).toEqual([64, 48]);
  });

  it("one PDF gives a files capture", async () => {
    await drop(s.current, { files: [{ name: "a/report.pdf", type: "application/pdf", text: "%PDF-1.4 fixture" }] });
    const [c] = await captures(s.current);
    expect(c!.image).toBeNull();
    expect(c!.files).toEqual([{ name: "report.pdf", mimeType: "application/pdf", byteLength: 16, assetId: expect.any(String) }]);
    expect(staged(s.current, c!.captureId!, c!.files![0]!.assetId).toString()).toBe("%PDF-1.4 fixture");
  });

  it("HTML with 14 data images stages 12 tandrill-asset PNGs", async () => {
    const images = await dataImages(s.current, 14);
    await drop(s.current, { html: `<p>Fourteen</p>${images.map((src) => `<img src="${src}">`).join("")}` });
    const [c] = await captures(s.current);
    const item = c!.richContent!.items[0]!;
    expect(item.images).toHaveLength(12);
    expect(item.html.match(/src="tandrill-asset:/g)).toHaveLength(12);
    const folder = s.current.files.data("clipboard", c!.captureId!);
    expect(readdirSync(folder).sort()).toEqual(c!.richContent!.assets.map((a) => a.id).sort());
    for (const id of item.images) expect(Array.from(readFileSync(`${folder}/${id}`).subarray(0, 8))).toEqual(PNG_SIGNATURE);
  });

  it("an image that never decodes is skipped after 8,000 ms", async () => {
    const { page } = s.current;
    await page.clock.install();
    let asked = 0;
    await page.route(BUCKET_IMAGE, () => void asked++); // never answered
    const [image] = await dataImages(s.current, 1);
    const done = drop(s.current, { html: `<img src="${BUCKET_IMAGE}"><img src="${image}">` });
    await expect.poll(() => asked).toBe(1);
    await page.clock.runFor(8_000);
    await done;
    const [c] = await captures(s.current);
    expect(c!.richContent!.items[0]!.images).toHaveLength(1);
    // The skipped one keeps no source: the sanitiser admits only local asset images.
    expect(c!.richContent!.items[0]!.html.match(/<img/g)).toHaveLength(2);
    expect(c!.richContent!.items[0]!.html.match(/tandrill-asset:/g)).toHaveLength(1);
  });

  it("staging makes the folder not recursive 0700 and writes new 0600 files", async () => {
    await drop(s.current, { files: [{ name: "a.txt", type: "text/plain", text: "a" }, { name: "b.txt", type: "text/plain", text: "b" }] });
    const fsCalls = s.current.fake.calls.filter((c) => c.cmd === "plugin:fs|mkdir" || c.cmd === "plugin:fs|write_file");
    expect(fsCalls.map((c) => [c.cmd, c.args.options])).toEqual([
      ["plugin:fs|mkdir", { mode: 0o700 }],
      ["plugin:fs|mkdir", { mode: 0o700 }],
      ["plugin:fs|write_file", { createNew: true, mode: 0o600 }],
      ["plugin:fs|write_file", { createNew: true, mode: 0o600 }],
    ]);
  });

  it("a failure on the third file leaves no capture folder", async () => {
    s.current.files.faults.set("plugin:fs|write_file", (_args, n) => (n === 3 ? "write_file: No space left on device" : undefined));
    const files = [1, 2, 3, 4].map((i) => ({ name: `f${i}.txt`, type: "text/plain", text: `${i}` }));
    await drop(s.current, { files });
    expect(await dropErrors(s.current)).toEqual(["Dropped content could not be staged"]);
    expect(await captures(s.current)).toEqual([]);
    const root = s.current.files.data("clipboard");
    expect(existsSync(root) ? readdirSync(root) : []).toEqual([]);
  });
});

describe("paste to save on a host that declares it", () => {
  const s = useSession({ files: true });
  beforeEach(async () => {
    await s.current.page.goto(`${origin()}/fixtures/drop.html`);
  });

  const paste = (s: Session, selector: string) =>
    s.page.evaluate((sel) => {
      const data = new DataTransfer();
      data.setData("text/plain", "pasted words");
      document.querySelector(sel)!.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    }, selector);

  it("ignores a paste into a text field and saves one on the page", async () => {
    const { page } = s.current;
    await paste(s.current, "#field");
    await paste(s.current, "#target");
    await expect.poll(() => page.evaluate(() => (window as unknown as { __notices: string[] }).__notices)).toEqual(["info: Saved to Tandrill"]);
    expect((await captures(s.current)).map((c) => c.text)).toEqual(["pasted words"]);
  });
});
