// Screenshots from the main window over the fake host's item model: the
// title bar's button, begin failures and a saved choice.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { freshDesktop } from "../fake-host/core";
import { origin, useSession, type Session } from "./harness";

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
    // Without markup the stored bytes are the crop's.
    const stored = s.current.files.data("clipboard", "copies", String(item.id), assetId);
    expect(Buffer.compare(readFileSync(stored), PNG)).toBe(0);
  });
});
