// Capture persistence on the real main page: "copyCreated" from the fake
// host, the files moved in its folder, the copy stored.
import { existsSync, readFileSync } from "node:fs";
import { mkdir, writeFile } from "node:fs/promises";
import { describe, expect, it } from "vitest";
import { freshDesktop } from "../fake-host/core";
import { origin, useSession, type Session } from "./harness";

const ENTERED = { "tandrill.entry": '"local"', shortcut: '"CONTROL+SHIFT+V"' };
const preset = () => {
  const d = freshDesktop();
  d.scripts.items_create = (args: Record<string, unknown>) => ({ value: args.item });
  return d;
};

async function stage(s: Session, rel: string, bytes: string | Uint8Array = "x") {
  const path = s.files.data("clipboard", rel);
  await mkdir(path.slice(0, path.lastIndexOf("/")), { recursive: true });
  await writeFile(path, bytes);
  return path;
}
const ready = async (s: Session) => {
  await s.page.goto(`${origin()}/index.html`);
  await s.page.waitForSelector('[data-route="history"]', { state: "attached" });
};
// The history window reads pages and collections on its own; a save is a write.
const READS = new Set(["items_get_page", "items_list_collections", "items_get_total", "items_arrival_mark", "items_count_hidden_arrivals", "items_get_earliest"]);
const itemCalls = (s: Session) => s.fake.calls.filter((c) => c.cmd.startsWith("items_") && !READS.has(c.cmd));
const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0]);

describe("an entered user with capture on", () => {
  const s = useSession({ storage: ENTERED, files: true, preset });

  it("a staged PNG is moved into its copy folder, then stored as its asset reference", async () => {
    const { fake } = s.current;
    await ready(s.current);
    await expect.poll(() => fake.listenerCount("copyCreated")).toBe(1);
    const staged = await stage(s.current, "staging/shot.png", PNG);
    await fake.emit("copyCreated", { text: null, image: staged, richContent: null, captureId: null, localAssets: {}, files: null, sourceApp: null });
    await expect.poll(() => fake.callsOf("items_create").length).toBe(1);
    const order = fake.calls.map((c) => c.cmd).filter((c) => ["plugin:fs|mkdir", "plugin:fs|rename", "items_create"].includes(c));
    expect(order).toEqual(["plugin:fs|mkdir", "plugin:fs|rename", "items_create"]);
    const item = fake.callsOf("items_create")[0]!.args.item as { id: string; image: string; contentType: string };
    const asset = item.image.slice("asset:".length);
    expect(item.image).toMatch(/^asset:[A-Za-z0-9_-]{21}$/);
    expect(item.contentType).toBe("image");
    expect(fake.callsOf("plugin:fs|rename")[0]!.args).toEqual({
      oldPath: staged,
      newPath: s.current.files.data("clipboard", "copies", item.id, asset),
    });
    expect(Array.from(readFileSync(s.current.files.data("clipboard", "copies", item.id, asset)))).toEqual(Array.from(PNG));
    expect(existsSync(staged)).toBe(false);
  });

  it("a rich capture's assets are adopted under their own ids and its capture folder removed", async () => {
    const { fake } = s.current;
    await ready(s.current);
    await expect.poll(() => fake.listenerCount("copyCreated")).toBe(1);
    await stage(s.current, "cap1/html", "<b>Hi</b>");
    await stage(s.current, "cap1/png", PNG);
    const richContent = {
      version: 1,
      platform: "linux",
      assets: [
        { id: "assetHtml", kind: "native", contentType: "text/html", byteLength: 9 },
        { id: "assetPng", kind: "native", contentType: "image/png", byteLength: PNG.length },
      ],
      items: [
        {
          formats: [
            { type: "text/html", status: "captured", assetId: "assetHtml" },
            { type: "image/png", status: "captured", assetId: "assetPng" },
          ],
          text: "Hi",
          html: "<b>Hi</b>",
        },
      ],
    };
    await fake.emit("copyCreated", {
      text: "Hi",
      image: null,
      richContent,
      captureId: "cap1",
      localAssets: { assetHtml: "html", assetPng: "png" },
      files: null,
      sourceApp: null,
    });
    await expect.poll(() => fake.callsOf("items_create").length).toBe(1);
    const item = fake.callsOf("items_create")[0]!.args.item as { id: string };
    expect(readFileSync(s.current.files.data("clipboard", "copies", item.id, "assetHtml"), "utf8")).toBe("<b>Hi</b>");
    expect(existsSync(s.current.files.data("clipboard", "copies", item.id, "assetPng"))).toBe(true);
    expect(existsSync(s.current.files.data("clipboard", "cap1"))).toBe(false);
  });

  it("turning the setting off in a second page of the context stops saving in the first", async () => {
    const { fake } = s.current;
    await ready(s.current);
    await expect.poll(() => fake.listenerCount("copyCreated")).toBe(1);
    const other = await s.current.openPage();
    await other.goto(`${origin()}/fixtures/dialog.html`);
    await other.evaluate(() => localStorage.setItem("clipboard_integration_enabled", "false"));
    await expect.poll(() => fake.listenerCount("copyCreated")).toBe(0);
    await fake.emit("copyCreated", { text: "not saved", image: null, richContent: null, captureId: null, localAssets: {}, files: null, sourceApp: null });
    expect(itemCalls(s.current)).toEqual([]);
  });
});

describe.each([
  ["the setting off", { ...ENTERED, clipboard_integration_enabled: "false" }],
  ["no entry", { shortcut: '"CONTROL+SHIFT+V"', "tandrill.desktopOnboarding": '"completed"' }],
])("with %s", (_name, storage) => {
  const s = useSession({ storage, files: true, preset });

  it("the fake holds no copyCreated listener and no item command is sent", async () => {
    const { fake, page } = s.current;
    await page.goto(`${origin()}/index.html`);
    await page.waitForFunction(() => (document.getElementById("root")?.childElementCount ?? 0) > 0);
    await page.waitForSelector("[data-route]", { state: "attached" });
    expect(fake.listenerCount("copyCreated")).toBe(0);
    await fake.emit("copyCreated", { text: "x", image: null, richContent: null, captureId: null, localAssets: {}, files: null, sourceApp: null });
    expect(itemCalls(s.current)).toEqual([]);
  });
});
