// Screenshots from the main window over the fake host's item model: the
// title bar's button, begin failures and a saved choice.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { freshDesktop, LINUX_X11_REPORT, type FreshDesktop } from "../fake-host/core";
import { origin, useSession, type Session } from "./harness";
import { QUADRANTS, quadrantPng } from "./png";

const ENTERED = { "tandrill.entry": '"local"', shortcut: '"CONTROL+SHIFT+V"' };
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==", "base64");
const WRITE_OK = { value: { fidelity: "plain", missingTypes: [] } };

async function openMain(s: Session) {
  s.fake.script("recopy_clipboard_item", WRITE_OK).script("hide_window", { value: null });
  await s.page.goto(`${origin()}/index.html`);
  await s.page.waitForSelector('[data-route="history"]', { state: "attached" });
  await expect.poll(() => s.fake.listenerCount("screenshot_choice"), { timeout: 10_000 }).toBe(1);
}

const button = (s: Session) => s.page.getByRole("button", { name: "Screenshot", exact: true });
const shown = (s: Session, text: string) => expect.poll(() => s.page.getByText(text).count(), { timeout: 10_000 }).toBeGreaterThan(0);
const SAVE = { action: "save", crop: { sx: 0, sy: 0, width: 1, height: 1 }, markup: null };

describe("where the Screenshot button is absent", () => {
  describe("in first-run setup", () => {
    const s = useSession({ preset: () => freshDesktop() });
    it("the welcome screen has no title bar button", async () => {
      const { page } = s.current;
      await page.goto(`${origin()}/index.html`);
      await page.waitForSelector("[data-setup-screen]");
      expect(await button(s.current).count()).toBe(0);
    });
  });

  describe("on a host without screenshots", () => {
    const s = useSession({ storage: ENTERED, preset: () => ({ ...freshDesktop(), platform: "macos" }) });
    it("the history window's title bar has no Screenshot button, and nothing begins", async () => {
      const { page, fake } = s.current;
      await page.goto(`${origin()}/index.html`);
      await page.waitForSelector('[data-route="history"]', { state: "attached" });
      // The title bar is there, without the button.
      await expect.poll(() => page.getByRole("button", { name: "Focused editor" }).count(), { timeout: 10_000 }).toBeGreaterThan(0);
      expect(await button(s.current).count()).toBe(0);
      expect(fake.callsOf("begin_screenshot_capture")).toEqual([]);
    });
  });
});

describe("the title bar's Screenshot button", () => {
  const s = useSession({ storage: ENTERED, files: true, preset: () => freshDesktop() });

  it.each([
    { name: "a declined portal", error: { kind: "screenshot" as const, value: { kind: "portal-declined", message: "declined" } }, toast: "Your desktop didn't allow Tandrill to take a screenshot. Allow it in your desktop's privacy settings, then try again." },
    { name: "an open overlay", error: { kind: "screenshot" as const, value: { kind: "other", message: "A screenshot is already open" } }, toast: "Couldn't take a screenshot" },
  ])("a begin refused by $name shows its toast", async ({ error, toast }) => {
    s.current.fake.script("begin_screenshot_capture", { error });
    await openMain(s.current);
    await button(s.current).click();
    await expect.poll(() => s.current.page.getByText(toast).count(), { timeout: 10_000 }).toBeGreaterThan(0);
    expect(s.current.logs.some((l) => l.startsWith("Screenshot failed:"))).toBe(true);
  });

  it("begins with the overlay settings, and a save choice becomes a copied image copy", async () => {
    const { fake, page } = s.current;
    fake.script("begin_screenshot_capture", { value: null });
    fake.script("crop_screenshot_capture", { bytes: new Uint8Array(PNG) });
    fake.script("end_screenshot_capture", { value: null });
    await openMain(s.current);
    await button(s.current).click();
    await expect.poll(() => fake.callsOf("begin_screenshot_capture").length, { timeout: 10_000 }).toBe(1);
    expect(fake.callsOf("begin_screenshot_capture")[0]!.args).toMatchObject({
      settings: { canExtract: expect.any(Boolean), canDescribe: expect.any(Boolean) },
    });
    await fake.emit("screenshot_choice", { action: "save", crop: { sx: 0, sy: 0, width: 1, height: 1 }, markup: null });
    await expect.poll(() => fake.callsOf("items_create").length, { timeout: 10_000 }).toBe(1);
    const item = fake.callsOf("items_create")[0]!.args.item as Record<string, unknown>;
    expect(item).toMatchObject({ source: "manual", contentType: "image", subType: "screenshot" });
    expect(String(item.image)).toMatch(/^asset:[A-Za-z0-9_-]{21}$/);
    expect(fake.callsOf("end_screenshot_capture")[0]!.args).toEqual({ keepPixels: true });
    await expect.poll(() => fake.callsOf("recopy_clipboard_item").length, { timeout: 10_000 }).toBe(1);
    await expect.poll(() => page.getByText("Screenshot saved and copied").count(), { timeout: 10_000 }).toBeGreaterThan(0);
    const assetId = String(item.image).slice("asset:".length);
    const copied = fake.callsOf("recopy_clipboard_item")[0]!.args.copiedContent as { image: unknown };
    expect(copied.image).toBe(`item:${String(item.id)}/${assetId}`);
    await expect.poll(() => page.locator("article[data-screenshot-pending]").count(), { timeout: 10_000 }).toBe(0);
    // Without markup the stored bytes are the crop's.
    const stored = s.current.files.data("clipboard", "copies", String(item.id), assetId);
    expect(Buffer.compare(readFileSync(stored), PNG)).toBe(0);
  });

  it("burns the markup into the crop: the stroke where the user drew it, a block mosaic, nothing else touched", async () => {
    const { fake, page } = s.current;
    fake.script("crop_screenshot_capture", { bytes: new Uint8Array(quadrantPng(200, 100)) });
    fake.script("end_screenshot_capture", { value: null });
    await openMain(s.current);
    // The selection {10, 20, 100, 50} over a 200 × 100 crop: two image pixels a frame pixel.
    const markup = {
      selection: { x: 10, y: 20, width: 100, height: 50 },
      annotations: [
        { id: "annotation-1", kind: "rectangle", color: "#FF3B30", size: "medium", from: { x: 20, y: 30 }, to: { x: 60, y: 50 } },
        { id: "annotation-2", kind: "redact", from: { x: 70, y: 40 }, to: { x: 90, y: 60 } },
      ],
    };
    await fake.emit("screenshot_choice", { action: "save", crop: { sx: 20, sy: 40, width: 200, height: 100 }, markup });
    await expect.poll(() => fake.callsOf("items_create").length, { timeout: 10_000 }).toBe(1);
    const item = fake.callsOf("items_create")[0]!.args.item as Record<string, unknown>;
    const file = s.current.files.data("clipboard", "copies", String(item.id), String(item.image).slice("asset:".length));
    const pixels = await page.evaluate(async (b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
      const canvas = document.createElement("canvas");
      canvas.width = bitmap.width;
      canvas.height = bitmap.height;
      const ctx = canvas.getContext("2d")!;
      ctx.drawImage(bitmap, 0, 0);
      return { width: bitmap.width, height: bitmap.height, data: Array.from(ctx.getImageData(0, 0, bitmap.width, bitmap.height).data) };
    }, readFileSync(file).toString("base64"));
    expect([pixels.width, pixels.height]).toEqual([200, 100]);
    const at = (x: number, y: number) => pixels.data.slice((y * 200 + x) * 4, (y * 200 + x) * 4 + 3);
    // The rectangle's left edge: frame x 20 is image x 20, its stroke 8 image pixels wide.
    expect(at(20, 40)).toEqual([0xff, 0x3b, 0x30]);
    expect(at(100, 20)).toEqual([0xff, 0x3b, 0x30]);
    // The redaction covers image (120..160, 40..80): four 20 × 20 blocks, each one colour.
    for (const [bx, by] of [[120, 40], [140, 40], [120, 60], [140, 60]] as const) {
      const first = at(bx, by);
      for (let y = by; y < by + 20; y += 3) for (let x = bx; x < bx + 20; x += 3) expect(at(x, y), `${x},${y}`).toEqual(first);
    }
    // Away from both annotations every pixel is the crop's own.
    const quadrant = (x: number, y: number) => QUADRANTS[(y < 50 ? 0 : 2) + (x < 100 ? 0 : 1)];
    const near = (x: number, y: number) => (x >= 10 && x <= 110 && y >= 10 && y <= 70) || (x >= 115 && x <= 165 && y >= 35 && y <= 85);
    for (let y = 0; y < 100; y += 5) {
      for (let x = 0; x < 200; x += 5) {
        if (!near(x, y)) expect(at(x, y), `${x},${y}`).toEqual([...quadrant(x, y)]);
      }
    }
  });

  it("keeps the window on blur while the overlay is open, and hides again after window_opened", async () => {
    const { fake } = s.current;
    fake.script("begin_screenshot_capture", { value: null });
    await openMain(s.current);
    await expect.poll(() => fake.listenerCount("window:blur"), { timeout: 10_000 }).toBe(1);
    await expect.poll(() => fake.listenerCount("window_opened"), { timeout: 10_000 }).toBe(1);
    await button(s.current).click();
    await expect.poll(() => fake.callsOf("begin_screenshot_capture").length, { timeout: 10_000 }).toBe(1);
    await fake.emit("window:blur", null);
    // The overlay cancelled by itself: no end call came from this page.
    await fake.emit("window_opened", null);
    await fake.emit("window:blur", null);
    await expect.poll(() => fake.callsOf("hide_window").length, { timeout: 10_000 }).toBeGreaterThan(0);
    // The blur while the overlay was open hid nothing.
    expect(fake.callsOf("hide_window")).toHaveLength(1);
  });

  it("shows a placeholder card per choice in flight, and removes each when it ends", async () => {
    const { fake, page } = s.current;
    fake.script("crop_screenshot_capture", { hold: true });
    fake.script("end_screenshot_capture", { value: null });
    const at = "2026-12-27T09:00:00.000Z";
    fake.items.seed([
      { id: "older", text: "an older copy", image: null, createdAt: at, updatedAt: at, contentType: "text", subType: null, richContent: null, files: null, collectionId: null },
    ] as never);
    await openMain(s.current);
    await page.locator('article[data-item-id="older"]').waitFor();
    const choice = { action: "save", crop: { sx: 0, sy: 0, width: 1, height: 1 }, markup: null };
    await fake.emit("screenshot_choice", choice);
    await fake.emit("screenshot_choice", choice);
    const cards = page.locator("article[data-screenshot-pending]");
    await expect.poll(() => cards.count(), { timeout: 10_000 }).toBe(2);
    expect(await cards.first().textContent()).toContain("Saving screenshot…");
    // Above the cards of the feed.
    expect(await page.locator("article").first().getAttribute("data-screenshot-pending")).not.toBeNull();
    await expect.poll(() => fake.heldCommands().length, { timeout: 10_000 }).toBe(2);
    // The overlay was told to close, keeping the pixels, before the crop answered.
    expect(fake.callsOf("end_screenshot_capture").map((c) => c.args)).toEqual([{ keepPixels: true }, { keepPixels: true }]);
    fake.release("crop_screenshot_capture", { error: { kind: "string", message: "No screenshot is open" } });
    await expect.poll(() => cards.count(), { timeout: 10_000 }).toBe(0);
    expect(fake.callsOf("items_create")).toEqual([]);
    await expect.poll(() => page.getByText("Couldn't save screenshot").count(), { timeout: 10_000 }).toBeGreaterThan(0);
  });

  it.each([
    {
      name: "a failed clipboard copy keeps the copy and warns",
      prepare: (fake: Session["fake"]) => fake.script("recopy_clipboard_item", { error: { kind: "string", message: "no clipboard" } }),
      toast: "Screenshot saved, but it couldn't be copied",
      log: "Failed to copy the screenshot:",
      created: true,
    },
    {
      name: "a failed create writes no asset folder",
      prepare: (fake: Session["fake"]) => fake.script("items_create", { error: { kind: "items", status: 500, message: "disk full" } }),
      toast: "Couldn't save screenshot",
      log: "Failed to run the screenshot action:",
      created: false,
    },
    {
      name: "a crop of 8,388,609 bytes",
      prepare: (fake: Session["fake"]) => fake.script("crop_screenshot_capture", { bytes: new Uint8Array(8_388_609) }),
      toast: "Selection too large to save",
      log: "Failed to run the screenshot action:",
      created: false,
    },
    {
      name: "a malformed markup",
      choice: { ...SAVE, markup: { selection: { x: 0, y: 0, width: 10, height: 10 }, annotations: [{ id: "annotation-1", kind: "redact", from: { x: 0, y: 0 }, to: { x: "far", y: 1 } }] } },
      toast: "Couldn't save screenshot",
      log: "Failed to run the screenshot action:",
      created: false,
    },
  ])("$name", async ({ prepare, choice, toast, log, created }) => {
    const { fake, page } = s.current;
    fake.script("crop_screenshot_capture", { bytes: new Uint8Array(PNG) });
    fake.script("end_screenshot_capture", { value: null });
    await openMain(s.current);
    prepare?.(fake);
    await fake.emit("screenshot_choice", choice ?? SAVE);
    await shown(s.current, toast);
    expect(s.current.logs.some((l) => l.startsWith(log)), s.current.logs.join("\n")).toBe(true);
    await expect.poll(() => page.locator("article[data-screenshot-pending]").count(), { timeout: 10_000 }).toBe(0);
    const copies = s.current.files.data("clipboard", "copies");
    const folders = existsSync(copies) ? readdirSync(copies) : [];
    if (created) {
      expect(fake.items.all().map((i) => i.subType)).toEqual(["screenshot"]);
      expect(folders).toHaveLength(1);
    } else {
      expect(fake.items.all()).toEqual([]);
      // A refused write leaves no asset; a failed create removes the one it wrote.
      expect(folders.flatMap((f) => readdirSync(join(copies, f)))).toEqual([]);
    }
  });
});

describe("a host that cannot copy", () => {
  const unavailable = { status: "unavailable", reason: "No clipboard here." };
  const preset = (): FreshDesktop => {
    const d = freshDesktop();
    d.scripts.get_linux_support = { value: { ...LINUX_X11_REPORT, copy: unavailable } };
    return d;
  };
  const s = useSession({ storage: ENTERED, files: true, preset });

  it("saves without copying and says only that it saved", async () => {
    const { fake } = s.current;
    fake.script("crop_screenshot_capture", { bytes: new Uint8Array(PNG) });
    fake.script("end_screenshot_capture", { value: null });
    await openMain(s.current);
    await fake.emit("screenshot_choice", SAVE);
    await shown(s.current, "Screenshot saved");
    expect(fake.callsOf("items_create")).toHaveLength(1);
    expect(fake.callsOf("recopy_clipboard_item")).toEqual([]);
    expect(await s.current.page.getByText("Screenshot saved and copied").count()).toBe(0);
  });
});
