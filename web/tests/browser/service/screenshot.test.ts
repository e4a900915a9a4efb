// Screenshots from the main window with the AI layer over the real device
// client: the settings a begin carries, and the extract and describe choices
// against the fake remote service. The fake host answers the native side.
import { beforeEach, describe, expect, it } from "vitest";
import { FAKE_SERVICE, fakeServiceLog, resetFakeService, scriptFakeService, setFakeConsent } from "../../../../tests/fake-service/control.mjs";
import { freshDesktop } from "../../fake-host/core";
import { origin, useSession, type Session } from "../harness";

const ENTERED = { "tandrill.entry": '"local"', shortcut: '"CONTROL+SHIFT+V"' };
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==", "base64");
const CROP = { sx: 0, sy: 0, width: 1, height: 1 };
const choice = (action: "save" | "extract" | "describe") => ({ action, crop: CROP, markup: null });

/** A device token that the fake service knows, with AI consent granted to it. */
async function grantedDevice(s: Session) {
  const response = await fetch(`${FAKE_SERVICE}/api/device-ai/enrollment`, { method: "POST", body: "{}", headers: { "Content-Type": "application/json" } });
  const { token } = (await response.json()) as { token: string };
  await setFakeConsent({ token }, "granted");
  s.fake.script("get_device_ai_token", { value: token });
}

async function openMain(s: Session) {
  s.fake
    .script("recopy_clipboard_item", { value: { fidelity: "plain", missingTypes: [] } })
    .script("hide_window", { value: null })
    .script("set_device_ai_token", { value: null })
    .script("begin_screenshot_capture", { value: null })
    .script("crop_screenshot_capture", { bytes: new Uint8Array(PNG) })
    .script("end_screenshot_capture", { value: null });
  await s.page.goto(`${origin()}/index.html`);
  await s.page.waitForSelector('[data-route="history"]', { state: "attached" });
  await expect.poll(() => s.fake.listenerCount("screenshot_choice")).toBe(1);
}

const aiRoutes = async () => (await fakeServiceLog()).filter((r) => r.route.startsWith("device-ai/actions/")).map((r) => r.route);
const shown = (s: Session, text: string) => expect.poll(() => s.page.getByText(text).count()).toBeGreaterThan(0);
const created = (s: Session) => s.fake.callsOf("items_create").map((c) => c.args.item as Record<string, unknown>);
const cards = (s: Session) => s.page.locator("article[data-screenshot-pending]");

/** Clicks Screenshot and gives the settings the begin carried. */
async function begin(s: Session): Promise<unknown> {
  const before = s.fake.callsOf("begin_screenshot_capture").length;
  const button = s.page.getByRole("button", { name: "Screenshot", exact: true });
  await expect.poll(() => button.isEnabled()).toBe(true);
  await button.click();
  await expect.poll(() => s.fake.callsOf("begin_screenshot_capture").length).toBe(before + 1);
  return s.fake.callsOf("begin_screenshot_capture").at(-1)!.args.settings;
}

beforeEach(() => resetFakeService());

describe("the settings a begin carries", () => {
  const s = useSession({ storage: ENTERED, files: true, preset: () => freshDesktop() });

  it.each([
    {
      name: "no consented AI client",
      granted: false,
      want: { canExtract: false, canDescribe: false, notice: "Screenshot AI is unavailable in this app." },
    },
    {
      name: "everything on",
      granted: true,
      want: { canExtract: true, canDescribe: true, notice: "Sent to Tandrill AI for this request; not stored." },
    },
  ])("$name", async ({ granted, want }) => {
    if (granted) await grantedDevice(s.current);
    await openMain(s.current);
    // The consent is read after the first render; each begin reads the settings anew.
    await expect.poll(() => begin(s.current)).toEqual(want);
  });
});

describe("extract and describe", () => {
  const s = useSession({ storage: ENTERED, files: true, preset: () => freshDesktop() });

  it("extract without consent ends the capture, opens the consent dialog, and leaves no card and no crop", async () => {
    const { fake, page } = s.current;
    await openMain(s.current);
    await fake.emit("screenshot_choice", choice("extract"));
    const dialog = page.locator("#ai-consent-dialog");
    await expect.poll(() => dialog.evaluate((d: HTMLDialogElement) => d.open)).toBe(true);
    expect(fake.callsOf("end_screenshot_capture").map((c) => c.args)).toEqual([{ keepPixels: false }]);
    expect(fake.callsOf("crop_screenshot_capture")).toEqual([]);
    expect(await cards(s.current).count()).toBe(0);
    expect(await aiRoutes()).toEqual([]);
  });

  it("with consent, extract saves the answer as a text copy under the pending card's id, and no image copy", async () => {
    const { fake } = s.current;
    await grantedDevice(s.current);
    await openMain(s.current);
    await expect.poll(() => begin(s.current).then((v) => (v as { canExtract: boolean }).canExtract)).toBe(true);
    fake.script("crop_screenshot_capture", { hold: true });
    await fake.emit("screenshot_choice", choice("extract"));
    await expect.poll(() => cards(s.current).count()).toBe(1);
    const pendingId = await cards(s.current).first().getAttribute("data-screenshot-pending");
    expect(await cards(s.current).first().textContent()).toContain("Extracting text…");
    fake.release("crop_screenshot_capture", { bytes: new Uint8Array(PNG) });
    await shown(s.current, "Text extracted and saved");
    expect(created(s.current)).toEqual([expect.objectContaining({ id: pendingId, source: "manual", text: `Text from an image of ${PNG.length} bytes` })]);
    expect(created(s.current)[0]!.image ?? null).toBeNull();
    expect(await aiRoutes()).toEqual(["device-ai/actions/ocr"]);
    await expect.poll(() => cards(s.current).count()).toBe(0);
  });

  it("describe saves the image copy, then its description linked to it", async () => {
    await grantedDevice(s.current);
    await openMain(s.current);
    await expect.poll(() => begin(s.current).then((v) => (v as { canDescribe: boolean }).canDescribe)).toBe(true);
    await s.current.fake.emit("screenshot_choice", choice("describe"));
    await shown(s.current, "Screenshot and description saved");
    const [image, text] = created(s.current);
    expect(image).toMatchObject({ source: "manual", contentType: "image", subType: "screenshot" });
    expect(text).toMatchObject({ source: "manual", text: `An image of ${PNG.length} bytes`, derivationKind: "image_description", sourceItemId: image!.id });
    expect(String(text!.id)).toMatch(/^[A-Za-z0-9_-]{21}$/);
    expect(text!.id).not.toBe(image!.id);
  });

  it("a 500 from describe keeps the image copy and says the description failed", async () => {
    await grantedDevice(s.current);
    await openMain(s.current);
    await expect.poll(() => begin(s.current).then((v) => (v as { canDescribe: boolean }).canDescribe)).toBe(true);
    await scriptFakeService("device-ai/actions/describe-image", [{ status: 500 }]);
    await s.current.fake.emit("screenshot_choice", choice("describe"));
    await shown(s.current, "Screenshot saved, but the description failed");
    expect(created(s.current).map((i) => i.subType)).toEqual(["screenshot"]);
    expect(s.current.fake.items.all()).toHaveLength(1);
    expect(s.current.logs.some((l) => l.startsWith("Failed to run the screenshot action:"))).toBe(true);
  });

  it("turning AI off while describe runs leaves the image copy, no description and no toast", async () => {
    const { fake, page } = s.current;
    await grantedDevice(s.current);
    await openMain(s.current);
    await expect.poll(() => begin(s.current).then((v) => (v as { canDescribe: boolean }).canDescribe)).toBe(true);
    await scriptFakeService("device-ai/actions/describe-image", [{ hold: true }]);
    await fake.emit("screenshot_choice", choice("describe"));
    await expect.poll(aiRoutes).toEqual(["device-ai/actions/describe-image"]);
    expect(created(s.current)).toHaveLength(1);
    // The consent changes in the settings route; the choice's listener stays mounted across it.
    await page.evaluate(() => (location.hash = "#/settings"));
    await page.locator('[data-settings-row="ai-consent"]').getByRole("button", { name: "Turn off" }).click();
    await expect.poll(() => cards(s.current).count()).toBe(0);
    expect(created(s.current)).toHaveLength(1);
    for (const text of ["Screenshot and description saved", "Screenshot saved, but the description failed", "Couldn't describe screenshot"]) {
      expect(await page.getByText(text).count()).toBe(0);
    }
  });

  it("with automatic tagging and consent, a saved screenshot is enriched without classification", async () => {
    await grantedDevice(s.current);
    await s.current.page.addInitScript(() => localStorage.setItem("auto_tagging", "true"));
    s.current.fake.script("items_apply_ai_enrichment", { value: null });
    await openMain(s.current);
    await expect.poll(() => begin(s.current).then((v) => (v as { canDescribe: boolean }).canDescribe)).toBe(true);
    await s.current.fake.emit("screenshot_choice", choice("save"));
    await shown(s.current, "Screenshot saved and copied");
    await expect.poll(aiRoutes).toEqual(["device-ai/actions/enrich"]);
  });
});
