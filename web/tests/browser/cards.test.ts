// Item cards and their previews in Chromium, over the production build of the
// fixture page and the fake host: renderers that load on first use, inert
// links, link previews through a route, and local images as blob URLs.
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";
import { origin, useSession, type Session } from "./harness";

type Item = Record<string, unknown> & { id: string };

const SITE = "http://localhost:3002";
const CREATED = "2026-12-27T09:00:00.000Z";
// A 1×1 PNG.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==",
  "base64",
);

const copy = (id: string, fields: Record<string, unknown>): Item => ({
  id,
  userId: "local",
  source: "clipboard",
  text: null,
  image: null,
  createdAt: CREATED,
  updatedAt: CREATED,
  contentType: "text",
  subType: null,
  richContent: null,
  files: null,
  collectionId: "default",
  tags: [],
  ...fields,
});

async function mount(s: Session, items: Item[], options: { linkPreviews?: boolean } = {}) {
  await s.page.evaluate((o) => (window as unknown as { __mountCards(o: unknown): void }).__mountCards(o), {
    items,
    siteOrigin: SITE,
    ...options,
  });
  await s.page.waitForFunction((n) => document.querySelectorAll("article").length === n, items.length);
}

const card = (s: Session, id: string) => s.page.locator(`article[data-item-id="${id}"]`);
const writes = (s: Session) => s.fake.calls.filter((c) => c.cmd === "select_clipboard_item" || c.cmd === "recopy_clipboard_item");

describe("item cards", () => {
  const s = useSession({ files: true });

  beforeEach(async () => {
    s.current.fake
      .script("select_clipboard_item", { value: { fidelity: "plain", missingTypes: [] } })
      .script("recopy_clipboard_item", { value: { fidelity: "plain", missingTypes: [] } })
      .script("hide_window", { value: null });
    await s.current.page.goto(`${origin()}/fixtures/cards.html`);
    await s.current.page.waitForFunction(() => (window as unknown as { __ready?: boolean }).__ready === true);
  });

  it("a link in a rich preview neither navigates nor copies; a click beside it copies", async () => {
    const page = s.current.page;
    const html = '<p id="para">Before the link <a href="https://a.example/next">a link</a> and after it, with room to click.</p>';
    await mount(s.current, [
      copy("rich1", {
        contentType: "rich_content",
        subType: "html",
        text: "Before the link a link and after it",
        richContent: { version: 1, assets: [], items: [{ formats: [{ type: "public.html", status: "captured" }], text: "x", html }] },
      }),
    ]);
    const link = card(s.current, "rich1").locator("a", { hasText: "a link" });
    await link.waitFor();
    const before = page.url();
    await link.click();
    await link.click({ button: "middle" });
    expect(page.url()).toBe(before);
    expect(page.context().pages()).toHaveLength(1);
    expect(writes(s.current)).toEqual([]);
    expect(await link.getAttribute("rel")).toBe("noreferrer");

    await card(s.current, "rich1").locator("p", { hasText: "Before the link" }).click({ position: { x: 2, y: 4 } });
    await page.waitForFunction(() => (window as unknown as { __picked: string[] }).__picked.length === 1);
    expect(writes(s.current).map((c) => c.cmd)).toEqual(["select_clipboard_item"]);
  });

  it("ten files list eight and '+2 more'", async () => {
    const files = Array.from({ length: 10 }, (_, i) => ({ name: `f${i}.txt`, mimeType: "text/plain", byteLength: 100, assetId: `a${i}` }));
    await mount(s.current, [copy("files1", { contentType: "files", files })]);
    const c = card(s.current, "files1");
    expect(await c.locator(".preview-files li").count()).toBe(8);
    expect(await c.textContent()).toContain("+2 more");
  });

  it("code, math and markdown render once their chunks load; long code renders its prefix", async () => {
    const long = `return 1;\n${"a".repeat(512 * 1024)}`;
    await mount(s.current, [
      copy("cpp", { contentType: "code", subType: "c++", text: "#include <vector>\nint main() { return 0; }" }),
      copy("math", { contentType: "text", subType: "math", text: "\\frac{a}{b} + \\sqrt{x}" }),
      copy("badmath", { contentType: "text", subType: "math", text: "\\frac{a}{" }),
      copy("table", { contentType: "text", subType: "markdown", text: "| a | b |\n|---|---|\n| 1 | 2 |" }),
      copy("long", { contentType: "code", subType: "cpp", text: long }),
    ]);
    await card(s.current, "cpp").locator(".hljs-keyword").first().waitFor();
    await card(s.current, "math").locator(".katex").first().waitFor();
    await card(s.current, "table").locator("table td", { hasText: "2" }).waitFor();
    expect(await card(s.current, "badmath").locator(".preview-text").textContent()).toBe("\\frac{a}{");
    await card(s.current, "long").locator(".hljs-keyword").first().waitFor();
    const shown = await card(s.current, "long").locator(".preview-code").evaluate((el) => [...(el.textContent ?? "")].length);
    expect(shown).toBe(10_000);
  });

  describe("link previews", () => {
    it("with link previews on posts {url} to the site and shows the title", async () => {
      const bodies: unknown[] = [];
      const cookies: (string | undefined)[] = [];
      await s.current.context.route(`${SITE}/api/link-preview`, async (route) => {
        const cors = {
          "Access-Control-Allow-Origin": origin(),
          "Access-Control-Allow-Headers": "content-type",
          "Access-Control-Allow-Methods": "POST",
        };
        if (route.request().method() === "OPTIONS") return route.fulfill({ status: 204, headers: cors });
        bodies.push(route.request().postDataJSON());
        cookies.push(route.request().headers().cookie);
        await route.fulfill({
          status: 200,
          headers: { ...cors, "Content-Type": "application/json" },
          body: JSON.stringify({ title: "Example Domain", description: "An example page", url: "https://a.example/", image: "https://a.example/i.png" }),
        });
      });
      await mount(
        s.current,
        [
          copy("link1", { contentType: "link", text: "https://a.example" }),
          copy("note1", { contentType: "text", text: "https://b.example is where\nthe notes live" }),
        ],
        { linkPreviews: true },
      );
      const c = card(s.current, "link1");
      await c.locator("[data-link-preview]", { hasText: "Example Domain" }).waitFor();
      expect(await card(s.current, "note1").locator(".preview-link").textContent()).toBe("https://b.example is where\nthe notes live");
      expect(bodies).toEqual([{ url: "https://a.example" }]);
      expect(cookies).toEqual([undefined]);
      expect(await c.locator("img").count()).toBe(0);
      expect(await c.locator("a").count()).toBe(0);
    });

    it("with link previews off shows the link as text and asks nothing", async () => {
      const asked: string[] = [];
      await s.current.context.route(`${SITE}/**`, (route) => {
        asked.push(route.request().url());
        return route.abort();
      });
      await mount(s.current, [copy("link2", { contentType: "link", text: "https://a.example" })]);
      expect(await card(s.current, "link2").locator(".preview-link").textContent()).toBe("https://a.example");
      expect(asked).toEqual([]);
    });
  });

  it("an asset image shows through a blob URL that is revoked with the card; an http image shows none", async () => {
    const file = s.current.files.data("clipboard", "copies", "img1", "pic1");
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, PNG);
    await mount(s.current, [
      copy("img1", { contentType: "image", image: "asset:pic1" }),
      copy("img2", { contentType: "image", image: "http://x.example/a.png" }),
    ]);
    const img = card(s.current, "img1").locator("img.preview-image");
    await img.waitFor();
    const src = (await img.getAttribute("src"))!;
    expect(src.startsWith("blob:")).toBe(true);
    expect(await img.evaluate((el: HTMLImageElement) => el.decode().then(() => el.naturalWidth))).toBe(1);
    expect(await card(s.current, "img2").locator("img").count()).toBe(0);

    await s.current.page.evaluate(() => (window as unknown as { __unmountCards(): void }).__unmountCards());
    const outcome = await s.current.page.evaluate(
      (url) =>
        new Promise<string>((done) => {
          const probe = new Image();
          probe.onload = () => done("loaded");
          probe.onerror = () => done("revoked");
          probe.src = url;
        }),
      src,
    );
    expect(outcome).toBe("revoked");
  });

  it("copies that must still render safely", async () => {
    const put = (copyId: string, assetId: string, bytes: Buffer) => {
      const file = s.current.files.data("clipboard", "copies", copyId, assetId);
      mkdirSync(dirname(file), { recursive: true });
      writeFileSync(file, bytes);
    };
    put("rich2", "own1", PNG);
    put("broken", "bad1", Buffer.from("not an image"));
    const html = '<p>mine <img src="tandrill-asset:own1"> theirs <img src="tandrill-asset:other9"> <script>window.__ran = 1</script></p>';
    await mount(s.current, [
      copy("rich2", {
        contentType: "rich_content",
        subType: "html",
        richContent: {
          version: 1,
          assets: [{ id: "own1", kind: "preview", contentType: "image/png", byteLength: PNG.length }],
          items: [{ formats: [{ type: "public.html", status: "captured" }, { type: "com.figma.node", status: "unavailable" }], html, images: ["own1"] }],
        },
      }),
      copy("broken", { contentType: "image", image: "asset:bad1" }),
      copy("icon", {
        text: "from an app",
        sourceApp: { id: "app", name: "Editor", iconPng: "data:image/png;base64,iVBORw0KGgoAAAAbroken" },
      }),
      copy("odd", { contentType: "hologram", text: "x", createdAt: "yesterday-ish" }),
    ]);
    const rich = card(s.current, "rich2");
    await rich.locator('img[src^="blob:"]').waitFor();
    expect(await rich.textContent()).toContain("Image preview unavailable");
    expect(await rich.textContent()).toContain("Some formats unavailable");
    expect(await rich.locator("script").count()).toBe(0);
    await card(s.current, "icon").locator('[data-icon="generic"]').waitFor();
    expect(await card(s.current, "odd").getAttribute("aria-label")).toBe("x. Press Enter or Space to paste");
    expect(await card(s.current, "odd").locator("time").count()).toBe(0);
    expect(await card(s.current, "odd").locator('[data-badge="type"]').getAttribute("aria-label")).toBe("Type: Unknown");
    await expect.poll(() => s.current.logs.some((l) => l.startsWith("Screenshot preview could not be loaded:"))).toBe(true);
    expect(await card(s.current, "broken").locator("img:visible").count()).toBe(0);
  });
});
