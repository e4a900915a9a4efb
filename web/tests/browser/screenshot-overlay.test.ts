// The screenshot overlay page run as window "screenshot": its start, the
// selection and the hand-over, against the fake host held to that window's grants.
import { describe, expect, it } from "vitest";
import { freshDesktop, windowGrants } from "../fake-host/core";
import { ASSET, origin, useSession, type Session } from "./harness";
import { quadrantPng } from "./png";

const FIXTURE = quadrantPng(2000, 1000);
const SHOT = "/run/tandrill/screenshot-1.png";
const SESSION = {
  path: SHOT,
  width: 2000,
  height: 1000,
  frame: { x: 0, y: 0, width: 1000, height: 500 },
  settings: { canExtract: false, canDescribe: false, notice: null },
};

type Serve = "image" | "missing" | "hold";

async function open(s: Session, serve: Serve = "image") {
  const { page } = s;
  await page.route(`${ASSET}**`, async (route) => {
    if (serve === "hold") return; // never answered
    if (serve === "missing") return route.fulfill({ status: 404, body: "" });
    expect(decodeURIComponent(new URL(route.request().url()).pathname.slice(1))).toBe(SHOT);
    await route.fulfill({ status: 200, contentType: "image/png", body: FIXTURE });
  });
  await page.goto(`${origin()}/screenshot.html`);
}

const commands = (s: Session) => s.fake.calls.map((c) => c.cmd);
/** Lets the page handle what was already sent to it: two animation frames and a round trip. */
const settle = (s: Session) => s.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
const stage = "[data-screenshot-stage]";

/** Fake timers that stand still until the test moves them. */
async function pausedClock(s: Session) {
  await s.page.clock.install({ time: 0 });
  await s.page.clock.pauseAt(1000);
}

function overlaySession(options: { session?: unknown } = {}) {
  return useSession({
    viewport: { width: 1000, height: 500 },
    deviceScaleFactor: 2,
    preset: () => {
      const d = freshDesktop();
      d.label = "screenshot";
      d.scripts.screenshot_editor_session = options.session
        ? { value: options.session }
        : { error: { kind: "string", message: "No screenshot is open" } };
      d.scripts.present_screenshot_capture = { value: null };
      d.scripts.screenshot_choice = { value: null };
      d.scripts.end_screenshot_capture = { value: null };
      return d;
    },
  });
}

describe("the overlay's start", () => {
  const s = overlaySession({ session: SESSION });

  it("reads the session, presents once after the image loads, and calls only its four grants", async () => {
    await pausedClock(s.current);
    await open(s.current);
    await expect.poll(() => s.current.fake.callsOf("present_screenshot_capture").length, { timeout: 10_000 }).toBe(1);
    const canvas = await s.current.page.evaluate(() => {
      const c = document.querySelector("canvas")!;
      return { width: c.width, height: c.height };
    });
    expect(canvas).toEqual({ width: 2000, height: 1000 });
    // Past the fallback timer: still one present.
    await s.current.page.clock.runFor(400);
    expect(commands(s.current)).toEqual(["screenshot_editor_session", "present_screenshot_capture"]);
    const grants = windowGrants("screenshot");
    expect(["screenshot_editor_session", "present_screenshot_capture", "screenshot_choice", "end_screenshot_capture"].every((c) => grants.has(c))).toBe(true);
    expect(commands(s.current).every((c) => grants.has(c))).toBe(true);
  });

  it("presents at once when the image fails to load", async () => {
    await pausedClock(s.current);
    await open(s.current, "missing");
    await expect.poll(() => s.current.fake.callsOf("present_screenshot_capture").length, { timeout: 10_000 }).toBe(1);
  });

  it("presents after 350 ms when the image never answers", async () => {
    await pausedClock(s.current);
    await open(s.current, "hold");
    await s.current.page.waitForSelector(stage, { state: "attached" });
    await s.current.page.clock.runFor(349);
    expect(s.current.fake.callsOf("present_screenshot_capture")).toEqual([]);
    await s.current.page.clock.runFor(2);
    await expect.poll(() => s.current.fake.callsOf("present_screenshot_capture").length, { timeout: 10_000 }).toBe(1);
  });
});

describe("a failed session", () => {
  const s = overlaySession();

  it("logs, cancels once and renders nothing", async () => {
    await open(s.current);
    await expect.poll(() => s.current.fake.callsOf("end_screenshot_capture").length, { timeout: 10_000 }).toBe(1);
    expect(s.current.fake.callsOf("end_screenshot_capture")[0]!.args).toEqual({ keepPixels: false });
    expect(s.current.logs.some((l) => l.startsWith("Failed to open the screenshot:"))).toBe(true);
    expect(await s.current.page.evaluate(() => document.getElementById("root")!.innerHTML)).toBe("");
    expect(commands(s.current)).toEqual(["screenshot_editor_session", "end_screenshot_capture"]);
  });
});

describe("select and save", () => {
  const s = overlaySession({ session: SESSION });

  async function ready() {
    await open(s.current);
    await expect.poll(() => s.current.fake.callsOf("present_screenshot_capture").length, { timeout: 10_000 }).toBe(1);
  }

  async function dragSelection() {
    const { page } = s.current;
    await page.mouse.move(10, 20);
    await page.mouse.down();
    await page.mouse.move(60, 45);
    await page.mouse.move(110, 70);
    await page.mouse.up();
  }

  it("a drag shows the size in image pixels with the toolbar below; Enter hands the crop over once", async () => {
    await ready();
    const { page, fake } = s.current;
    await dragSelection();
    await expect.poll(() => page.locator("[data-screenshot-size]").textContent(), { timeout: 10_000 }).toBe("200 × 100");
    expect(await page.getByRole("toolbar", { name: "Screenshot tools" }).getAttribute("data-side")).toBe("below");
    expect(await page.getByRole("button", { name: "Extract text" }).count()).toBe(0);
    await page.keyboard.press("Enter");
    await expect.poll(() => fake.callsOf("screenshot_choice").length, { timeout: 10_000 }).toBe(1);
    expect(fake.callsOf("screenshot_choice")[0]!.args).toEqual({
      choice: { action: "save", crop: { sx: 20, sy: 40, width: 200, height: 100 }, markup: null },
    });
    await expect.poll(() => page.locator('[data-screenshot-layer="closing"]').count()).toBe(1);
    await page.keyboard.press("Enter");
    await page.keyboard.press("Escape");
    await settle(s.current);
    expect(fake.callsOf("screenshot_choice")).toHaveLength(1);
    expect(fake.callsOf("end_screenshot_capture")).toEqual([]);
  });

  it("Select whole screen and Save hand over the whole image", async () => {
    await ready();
    const { page, fake } = s.current;
    await page.getByRole("button", { name: "Select whole screen" }).click();
    await page.getByRole("button", { name: "Save screenshot" }).click();
    await expect.poll(() => fake.callsOf("screenshot_choice").length, { timeout: 10_000 }).toBe(1);
    expect(fake.callsOf("screenshot_choice")[0]!.args).toMatchObject({ choice: { crop: { sx: 0, sy: 0, width: 2000, height: 1000 } } });
  });

  it("a rejected hand-over is logged and cancels once", async () => {
    s.current.fake.script("screenshot_choice", { error: { kind: "string", message: "the main window is gone" } });
    await ready();
    const { page, fake } = s.current;
    await dragSelection();
    await page.keyboard.press("Enter");
    await expect.poll(() => fake.callsOf("end_screenshot_capture").length, { timeout: 10_000 }).toBe(1);
    expect(fake.callsOf("end_screenshot_capture")[0]!.args).toEqual({ keepPixels: false });
    expect(s.current.logs.some((l) => l.startsWith("Failed to hand the screenshot to Tandrill:"))).toBe(true);
  });

  it("Escape first commits an open text, then cancels once", async () => {
    await ready();
    const { page, fake } = s.current;
    await dragSelection();
    await page.keyboard.press("t");
    await page.mouse.click(50, 40);
    const field = page.getByRole("textbox", { name: "Annotation text" });
    await expect.poll(() => field.evaluate((e) => e === document.activeElement), { timeout: 10_000 }).toBe(true);
    await page.keyboard.type("Hi");
    await page.keyboard.press("Escape");
    await expect.poll(() => field.count()).toBe(0);
    expect(fake.callsOf("end_screenshot_capture")).toEqual([]);
    await page.keyboard.press("Escape");
    await expect.poll(() => fake.callsOf("end_screenshot_capture").length, { timeout: 10_000 }).toBe(1);
    expect(fake.callsOf("end_screenshot_capture")[0]!.args).toEqual({ keepPixels: false });
    await expect.poll(() => page.locator('[data-screenshot-layer="closing"]').count()).toBe(1);
    await page.keyboard.press("Escape");
    await settle(s.current);
    expect(fake.callsOf("end_screenshot_capture")).toHaveLength(1);
  });
});

describe("annotating", () => {
  const s = overlaySession({ session: { ...SESSION, settings: { canExtract: true, canDescribe: true, notice: "Sent to Tandrill AI for this request; not stored." } } });

  it("rectangle, two steps and a text, through undo and redo, reach the markup", async () => {
    await open(s.current);
    const { page, fake } = s.current;
    await expect.poll(() => fake.callsOf("present_screenshot_capture").length, { timeout: 10_000 }).toBe(1);
    const drag = async (from: [number, number], to: [number, number]) => {
      await page.mouse.move(...from);
      await page.mouse.down();
      await page.mouse.move((from[0] + to[0]) / 2, (from[1] + to[1]) / 2);
      await page.mouse.move(...to);
      await page.mouse.up();
    };
    await drag([100, 100], [500, 400]);
    await page.keyboard.press("r");
    await drag([150, 150], [250, 200]);
    await page.keyboard.press("n");
    await page.mouse.click(300, 150);
    await page.mouse.click(340, 150);
    await page.keyboard.press("t");
    await page.mouse.click(200, 300);
    const field = page.getByRole("textbox", { name: "Annotation text" });
    await expect.poll(() => field.evaluate((e) => e === document.activeElement), { timeout: 10_000 }).toBe(true);
    await page.keyboard.type("Hi");
    await page.keyboard.press("Enter");
    await expect.poll(() => field.count()).toBe(0);
    await page.keyboard.press("Control+z");
    await page.keyboard.press("Control+Shift+z");
    await expect.poll(() => page.getByRole("status").textContent()).toBe("Sent to Tandrill AI for this request; not stored.");
    await page.getByRole("button", { name: "Extract text" }).click();
    await expect.poll(() => fake.callsOf("screenshot_choice").length, { timeout: 10_000 }).toBe(1);
    const choice = fake.callsOf("screenshot_choice")[0]!.args.choice as { action: string; markup: { annotations: Record<string, unknown>[]; selection: unknown } };
    expect(choice.action).toBe("extract");
    expect(choice.markup.selection).toEqual({ x: 100, y: 100, width: 400, height: 300 });
    expect(choice.markup.annotations).toMatchObject([
      { id: "annotation-1", kind: "rectangle", color: "#FF3B30", size: "medium", from: { x: 150, y: 150 }, to: { x: 250, y: 200 } },
      { id: "annotation-2", kind: "step", number: 1, at: { x: 300, y: 150 } },
      { id: "annotation-3", kind: "step", number: 2, at: { x: 340, y: 150 } },
      { id: "annotation-4", kind: "text", text: "Hi", at: { x: 200, y: 300 } },
    ]);
    const text = choice.markup.annotations[3] as { box: { width: number; height: number } };
    expect(text.box.width).toBeGreaterThan(0);
    expect(text.box.height).toBe(24 * 1.25);
  });
});

describe("without AI actions", () => {
  const s = overlaySession({ session: { ...SESSION, settings: { canExtract: false, canDescribe: false, notice: "Screenshot AI is unavailable in this app." } } });

  it("shows only Save and the notice", async () => {
    await open(s.current);
    const { page } = s.current;
    await page.getByRole("button", { name: "Select whole screen" }).click();
    await expect.poll(() => page.getByRole("button", { name: "Save screenshot" }).count(), { timeout: 10_000 }).toBe(1);
    expect(await page.getByRole("button", { name: "Extract text" }).count()).toBe(0);
    expect(await page.getByRole("button", { name: "Describe image" }).count()).toBe(0);
    expect(await page.getByRole("status").textContent()).toBe("Screenshot AI is unavailable in this app.");
  });
});
