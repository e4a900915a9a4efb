// The start-up hook in Chromium: what the production bundle pushes to the
// fake desktop host at start and when a stored value changes.
import { describe, expect, it } from "vitest";
import { freshDesktop, FakeNativeSettings } from "../fake-host/core";
import { origin, useSession, type Session } from "./harness";

const json = (value: unknown) => JSON.stringify(value);
const ENTERED = {
  "tandrill.entry": json("local"),
  auto_start: "true",
  auto_paste: "false",
  clipboard_integration_enabled: "true",
  source_attribution_enabled: "true",
  shortcut: json("CONTROL+SHIFT+V"),
};
const PUSHES = new Set(["set_auto_start", "set_item_select_behavior", "get_clipboard_settings_status", "plugin:app|version", "register_shortcut"]);
const CAPTURE = new Set(["get_clipboard_settings_status", "set_clipboard_integration_enabled", "set_source_attribution_enabled"]);

const calls = (s: Session, keep: Set<string>) => s.fake.calls.filter((c) => keep.has(c.cmd)).map((c) => [c.cmd, c.args]);
const listenersOf = (s: Session, event: string) => s.fake.callsOf("plugin:event|listen").filter((c) => c.args.event === event).length;
const toasts = (s: Session) => s.page.locator("[data-sonner-toast]").allTextContents();

async function openHistory(s: Session) {
  await s.page.goto(`${origin()}/index.html`);
  await s.page.waitForSelector('[data-route="history"]', { state: "attached" });
}

describe("an entered user's start", () => {
  const s = useSession({ storage: ENTERED });

  it("pushes every stored setting in effect order, then brings both capture flags on", async () => {
    await openHistory(s.current);
    await expect.poll(() => calls(s.current, CAPTURE).length).toBe(4);
    expect(calls(s.current, PUSHES).slice(0, 5)).toEqual([
      ["set_auto_start", { value: true }],
      ["set_item_select_behavior", { behavior: 0 }],
      ["get_clipboard_settings_status", {}],
      ["plugin:app|version", {}],
      ["register_shortcut", { shortcut: "CONTROL+SHIFT+V" }],
    ]);
    expect(calls(s.current, CAPTURE)).toEqual([
      ["get_clipboard_settings_status", {}],
      ["set_clipboard_integration_enabled", { enabled: true }],
      ["get_clipboard_settings_status", {}],
      ["set_source_attribution_enabled", { enabled: true }],
    ]);
    expect(s.current.fake.native).toMatchObject({ integration: true, attribution: true, autoStart: true, behavior: 0 });
    expect(listenersOf(s.current, "window:blur")).toBe(1);
    expect(listenersOf(s.current, "fileSkipped")).toBe(1);
  });

  it("pushes a value that another page stores", async () => {
    await openHistory(s.current);
    await expect.poll(() => s.current.fake.callsOf("set_item_select_behavior").length).toBe(1);
    const other = await s.current.openPage();
    // Any page of the same origin shares the storage; this one runs none of the program.
    await other.goto(`${origin()}/no-such-page`);
    await other.evaluate(() => localStorage.setItem("auto_paste", "true"));
    await expect.poll(() => s.current.fake.callsOf("set_item_select_behavior").map((c) => c.args)).toContainEqual({ behavior: 1 });
    expect(s.current.fake.native.behavior).toBe(1);
  });
});

describe("capture left in a stale state", () => {
  const s = useSession({
    preset: () => {
      // Attribution was left on natively while capture was off; the stored setting says off.
      const native = new FakeNativeSettings();
      native.attribution = true;
      return freshDesktop(native);
    },
    storage: { ...ENTERED, source_attribution_enabled: "false" },
  });

  it("reads the status again after turning capture on, and turns attribution off", async () => {
    await openHistory(s.current);
    await expect.poll(() => calls(s.current, CAPTURE).at(-1)).toEqual(["set_source_attribution_enabled", { enabled: false }]);
    expect(calls(s.current, CAPTURE)).toEqual([
      ["get_clipboard_settings_status", {}],
      ["set_clipboard_integration_enabled", { enabled: true }],
      ["get_clipboard_settings_status", {}],
      ["set_source_attribution_enabled", { enabled: false }],
    ]);
    expect(s.current.fake.native).toMatchObject({ integration: true, attribution: false });
  });
});

describe("refused pushes", () => {
  const s = useSession({ storage: ENTERED });

  it("are logged with their lead text only; nothing is shown and nothing stored changes", async () => {
    const { fake, page } = s.current;
    const refuse = (message: string) => ({ error: { kind: "string" as const, message } });
    fake.script("set_auto_start", refuse("no autostart folder"));
    fake.script("set_item_select_behavior", refuse("no paste"));
    fake.script("set_clipboard_integration_enabled", refuse("no clipboard"));
    await openHistory(s.current);
    const leads = ["Failed to apply the launch-on-startup setting:", "Failed to apply the auto-paste setting:", "Failed to apply clipboard settings:"];
    await expect.poll(() => leads.filter((lead) => s.current.logs.some((l) => l.startsWith(lead)))).toEqual(leads);
    expect(await toasts(s.current)).toEqual([]);
    expect(await page.evaluate(() => [localStorage.getItem("auto_start"), localStorage.getItem("clipboard_integration_enabled")])).toEqual(["true", "true"]);
    // A failed run does not block the next one.
    fake.script("set_clipboard_integration_enabled", fake.native.scripts().set_clipboard_integration_enabled!);
    await page.evaluate(() => {
      localStorage.setItem("source_attribution_enabled", "false");
      window.dispatchEvent(new StorageEvent("storage", { key: "source_attribution_enabled", newValue: "false", storageArea: localStorage }));
    });
    await expect.poll(() => fake.native.integration).toBe(true);
  });
});

describe("a stored shortcut the rule no longer accepts", () => {
  const s = useSession({ storage: { ...ENTERED, shortcut: json("CONTROL+V") } });

  it("shows the unsupported toast and registers nothing", async () => {
    await openHistory(s.current);
    await expect.poll(() => toasts(s.current)).toEqual(["Your saved shortcut is no longer supported. Set it again in Settings."]);
    expect(s.current.fake.callsOf("register_shortcut")).toEqual([]);
  });
});

describe("a refused registration of the stored shortcut", () => {
  const s = useSession({ storage: ENTERED });

  it("keeps its toast until the user dismisses it", async () => {
    const { page, fake } = s.current;
    fake.script("register_shortcut", { error: { kind: "string", message: "The keys are taken" } });
    await page.clock.install();
    await openHistory(s.current);
    const text = "Tandrill couldn't register your shortcut. It may be in use by another app. Choose another shortcut in Settings.";
    await expect.poll(() => toasts(s.current)).toEqual([text]);
    expect(s.current.logs.some((l) => l.startsWith("Failed to register the stored shortcut:"))).toBe(true);
    await page.clock.runFor(60_000);
    expect(await toasts(s.current)).toEqual([text]);
    await page.locator("[data-sonner-toast] [data-close-button]").click();
    await expect.poll(() => toasts(s.current)).toEqual([]);
  });
});

describe("the document's look", () => {
  const s = useSession({ storage: ENTERED });
  const tint = (s: Session) => s.page.evaluate(() => document.documentElement.style.getPropertyValue("--glass-tint"));
  const rootClass = (s: Session) => s.page.evaluate(() => document.documentElement.className);

  it.each([
    [null, "38%"],
    ["1", "90%"],
    ["-1", "15%"],
  ])("a stored strength %s gives the glass tint %s", async (strength, expected) => {
    if (strength !== null) await s.current.context.addInitScript((v) => localStorage.setItem("translucent_window_strength", v), strength);
    await openHistory(s.current);
    await expect.poll(() => tint(s.current)).toBe(expected);
  });

  it("a stored Dark theme is applied on the history window, and System follows the system's scheme", async () => {
    const { page } = s.current;
    await s.current.context.addInitScript(() => {
      if (!sessionStorage.getItem("__theme")) localStorage.setItem("theme", "1");
      sessionStorage.setItem("__theme", "1");
    });
    await openHistory(s.current);
    expect(await rootClass(s.current)).toBe("dark");
    await page.evaluate(() => {
      localStorage.setItem("theme", "2");
      window.dispatchEvent(new StorageEvent("storage", { key: "theme", newValue: "2", storageArea: localStorage }));
    });
    await expect.poll(() => rootClass(s.current)).toBe("light");
    await page.emulateMedia({ colorScheme: "dark" });
    await expect.poll(() => rootClass(s.current)).toBe("dark");
    await page.emulateMedia({ colorScheme: "light" });
    await expect.poll(() => rootClass(s.current)).toBe("light");
  });
});
