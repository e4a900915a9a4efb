// The settings window in Chromium over the production bundle: its sections on
// each kind of desktop session, the switches and what they send and store,
// the shortcut recorder, the search and the entry points.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import {
  freshDesktop,
  limitedPasteDesktop,
  LIMITED_PASTE,
  NO_GLOBAL_SHORTCUT,
  UNVERIFIED_CAPTURE,
  unverifiedCaptureDesktop,
  waylandPortalDesktop,
  waylandWithoutShortcutsDesktop,
} from "../fake-host/core";
import { origin, pauseClock, useSession, type Session } from "./harness";

const ENTERED = { "tandrill.entry": '"local"', shortcut: '"CONTROL+SHIFT+V"' };
// An entered user who never set a shortcut, with setup behind them.
const NO_SHORTCUT = { "tandrill.entry": '"local"', "tandrill.desktopOnboarding": '"complete"' };

async function openSettings(s: Session) {
  await s.page.goto(`${origin()}/index.html#/settings`);
  await s.page.waitForSelector('[data-settings-panel="general"] [data-settings-row="theme"]');
}

/** The visible titles ("# Title") and row names of the General panel, in order. */
function outline(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const panel = document.querySelector('[data-settings-panel="general"]')!;
    return [...panel.children]
      .filter((el) => !(el as HTMLElement).hidden)
      .map((el) => (el.tagName === "H2" ? `# ${el.textContent}` : (el.getAttribute("data-settings-row") ?? el.getAttribute("data-settings-placement") ?? "?")));
  });
}

const row = (page: Page, name: string) => page.locator(`[data-settings-row="${name}"]`);
const toggle = (page: Page, name: string) => row(page, name).getByRole("switch");
const stored = (page: Page, key: string) => page.evaluate((k) => localStorage.getItem(k), key);

const X11_OUTLINE = [
  "account",
  "# System",
  "auto-start",
  "# Clipboard",
  "capture",
  "source-attribution",
  "auto-paste",
  "# Shortcut",
  "shortcut",
  "# AI",
  "ai-consent",
  "auto-tagging",
  "# Privacy",
  "link-previews",
  "consent-analytics",
  "consent-errorReporting",
  "# Window manager",
  "window-manager",
  "# Uninstall",
  "uninstall",
  "# Appearance",
  "theme",
  "# About",
  "about",
  "reset",
];

describe("sections: X11", () => {
  const s = useSession({ storage: ENTERED });

  it("X11: every section in order, the account section first and the reset footer last, and the search field", async () => {
    await openSettings(s.current);
    const { page } = s.current;
    expect(await outline(page)).toEqual(X11_OUTLINE);
    expect(await row(page, "auto-paste").locator("[data-settings-notice]").textContent()).toBe("Paste into your last app when you pick an item.");
    expect(await row(page, "auto-tagging").textContent()).toContain("Sends new copies to Tandrill AI. Nothing is stored.");
    expect(await row(page, "link-previews").textContent()).toContain("Gets link images through Tandrill. Nothing is stored.");
    expect(await page.getByRole("switch").evaluateAll((els) => els.map((e) => (e as HTMLInputElement).labels?.[0]?.textContent))).toEqual([
      "Open at login",
      "Save copied items",
      "Record the source app",
      "Auto paste",
      "Tag items with AI",
      "Show link previews",
      "Share account-linked usage analytics",
      "Share crash and error reports",
    ]);
    expect(await page.getByRole("searchbox", { name: "Search settings" }).count()).toBe(1);
    expect(await page.getByRole("tablist").count()).toBe(0);
    expect(await page.locator("[data-settings-placement]").evaluateAll((els) => els.map((e) => e.getAttribute("data-settings-placement")))).toEqual([
      "account",
      "reset",
    ]);
    expect(await row(page, "ai-consent").textContent()).toContain("AI features");
  });
});

describe("sections: Wayland with the portal", () => {
  const s = useSession({ preset: waylandPortalDesktop, storage: { ...ENTERED, auto_paste: "true" } });

  it("Wayland with the portal: no source row, auto paste off until allowed, and the keys the desktop bound", async () => {
    await openSettings(s.current);
    const { page, fake } = s.current;
    const names = await outline(page);
    expect(names).not.toContain("source-attribution");
    expect(names.slice(0, 7)).toEqual(["account", "# System", "auto-start", "# Clipboard", "capture", "auto-paste", "# Shortcut"]);
    await expect.poll(() => row(page, "auto-paste").locator("[data-settings-notice]").textContent()).toMatch(/^Off until you allow it\./);
    expect(await toggle(page, "auto-paste").isChecked()).toBe(false);
    expect(await stored(page, "auto_paste")).toBe("true");

    const field = row(page, "shortcut").getByRole("textbox");
    await field.click();
    await page.keyboard.down("Control");
    await page.keyboard.down("Shift");
    await page.keyboard.press("KeyV");
    await page.keyboard.up("Shift");
    await page.keyboard.up("Control");
    await row(page, "shortcut").getByRole("button", { name: "Apply" }).click();
    await expect.poll(() => row(page, "shortcut").textContent()).toContain("Set by your desktop: Ctrl+Shift+V");
    expect(fake.native.shortcut).toBe("CONTROL+SHIFT+V");
  });
});

describe("sections: Wayland without global shortcuts", () => {
  const s = useSession({ preset: waylandWithoutShortcutsDesktop, storage: ENTERED });

  it("Wayland without global shortcuts: the unavailable row, no Shortcut section and no search field", async () => {
    await openSettings(s.current);
    const { page } = s.current;
    const names = await outline(page);
    expect(names).not.toContain("# Shortcut");
    expect(names.slice(0, 7)).toEqual(["account", "# System", "auto-start", "# Clipboard", "capture", "auto-paste", "global-shortcut"]);
    const text = await row(page, "global-shortcut").textContent();
    expect(text).toContain("Global shortcut");
    expect(text).toContain("Unavailable");
    expect(text).toContain(`${NO_GLOBAL_SHORTCUT.reason} ${NO_GLOBAL_SHORTCUT.remedy} ${NO_GLOBAL_SHORTCUT.fallback}`);
    expect(await page.getByRole("searchbox").count()).toBe(0);
  });
});

describe("sections: limited paste", () => {
  const s = useSession({ preset: limitedPasteDesktop, storage: ENTERED });

  it("limited paste: the notice's message, a blank, then its fallback", async () => {
    await openSettings(s.current);
    const { page } = s.current;
    expect(await row(page, "auto-paste").locator("[data-settings-notice]").textContent()).toBe(`${LIMITED_PASTE.reason} ${LIMITED_PASTE.fallback}`);
    expect(await toggle(page, "auto-paste").isEnabled()).toBe(true);
  });
});

describe("sections: unverified capture", () => {
  const s = useSession({ preset: unverifiedCaptureDesktop, storage: ENTERED });

  it("unverified capture: Save copied items is disabled with the notice as its tooltip, and the notice row shows", async () => {
    await openSettings(s.current);
    const { page } = s.current;
    const capture = toggle(page, "capture");
    expect(await capture.isDisabled()).toBe(true);
    expect(await capture.getAttribute("title")).toBe(UNVERIFIED_CAPTURE.reason);
    expect(await row(page, "capture-notice").textContent()).toBe(`Clipboard capture${UNVERIFIED_CAPTURE.reason}`);
    const names = await outline(page);
    expect(names.indexOf("capture-notice")).toBe(names.indexOf("auto-paste") + 1);
  });
});

describe("switches", () => {
  const s = useSession({ storage: ENTERED });

  it("Open at login: sets, re-reads the report, then stores", async () => {
    await openSettings(s.current);
    const { page, fake } = s.current;
    await expect.poll(() => fake.callsOf("get_system_access").length).toBeGreaterThan(0);
    const before = fake.calls.length;
    await toggle(page, "auto-start").click();
    await expect.poll(() => stored(page, "auto_start")).toBe("true");
    const after = fake.calls.slice(before).filter((c) => c.cmd === "set_auto_start" || c.cmd === "get_system_access");
    expect(after.slice(0, 2)).toEqual([
      { cmd: "set_auto_start", args: { value: true } },
      { cmd: "get_system_access", args: {} },
    ]);
    expect(await toggle(page, "auto-start").isChecked()).toBe(true);
  });

  it("Open at login rejected: logged, toasted, and the stored value kept", async () => {
    await openSettings(s.current);
    const { page, fake, logs } = s.current;
    fake.script("set_auto_start", { error: { kind: "string", message: "no autostart folder" } });
    await toggle(page, "auto-start").click();
    await page.getByText("Couldn’t change Open at login").waitFor();
    expect(logs.some((l) => l.startsWith("Failed to change launch on startup:"))).toBe(true);
    expect(await stored(page, "auto_start")).toBeNull();
    expect(await toggle(page, "auto-start").isChecked()).toBe(false);
  });

  it("Save copied items: one change at a time, a fresh read before storing, and the source switch follows", async () => {
    await openSettings(s.current);
    const { page, fake } = s.current;
    fake.native.integration = true;
    await expect.poll(() => toggle(page, "capture").isChecked()).toBe(true);
    expect(await toggle(page, "source-attribution").isEnabled()).toBe(true);
    const setter = "set_clipboard_integration_enabled";
    fake.script(setter, { hold: true });
    const before = fake.calls.length;
    const since = (cmd: string) => fake.calls.slice(before).filter((c) => c.cmd === cmd);
    await toggle(page, "capture").click();
    await expect.poll(() => fake.heldCommands()).toEqual([setter]);
    await toggle(page, "capture").click({ force: true });
    expect(since(setter).length).toBe(1);
    expect(await stored(page, "clipboard_integration_enabled")).toBeNull();
    fake.script(setter, fake.native.scripts()[setter]!);
    fake.native.integration = false;
    fake.release(setter, { value: null });
    await expect.poll(() => stored(page, "clipboard_integration_enabled")).toBe("false");
    // The page's own change, then a read of the status, before the value is stored.
    const order = fake.calls.slice(before).map((c) => c.cmd).filter((c) => c === setter || c === "get_clipboard_settings_status");
    expect(order.slice(0, 2)).toEqual([setter, "get_clipboard_settings_status"]);
    expect(since(setter)[0]!.args).toEqual({ enabled: false });
    const source = toggle(page, "source-attribution");
    await expect.poll(() => source.isDisabled()).toBe(true);
    expect(await source.getAttribute("title")).toBe("Turn on Save copied items first.");
  });

  it("the clipboard status is polled every 2 s, and a failed read disables both switches until a good one", async () => {
    const { page, fake, logs } = s.current;
    await page.clock.install();
    fake.native.integration = true;
    await openSettings(s.current);
    await expect.poll(() => toggle(page, "capture").isEnabled()).toBe(true);
    await pauseClock(page);
    const reads = () => fake.callsOf("get_clipboard_settings_status").length;
    const first = reads();
    await page.clock.runFor(2_000);
    await expect.poll(reads).toBe(first + 1);
    fake.script("get_clipboard_settings_status", { error: { kind: "string", message: "state lock" } });
    await page.clock.runFor(2_000);
    await expect.poll(() => toggle(page, "capture").isDisabled()).toBe(true);
    expect(await toggle(page, "source-attribution").isDisabled()).toBe(true);
    expect(logs.some((l) => l.startsWith("Failed to read clipboard settings:"))).toBe(true);
    fake.script("get_clipboard_settings_status", { value: { clipboardIntegrationEnabled: true, sourceAttributionEnabled: false } });
    await page.clock.runFor(2_000);
    await expect.poll(() => toggle(page, "capture").isEnabled()).toBe(true);
    expect(await toggle(page, "source-attribution").isEnabled()).toBe(true);
  });

  it("a failed clipboard setter logs, stores nothing and leaves the switches disabled until the next read", async () => {
    const { page, fake, logs } = s.current;
    await page.clock.install();
    fake.native.integration = true;
    await openSettings(s.current);
    await expect.poll(() => toggle(page, "capture").isEnabled()).toBe(true);
    await pauseClock(page);
    fake.script("set_source_attribution_enabled", { error: { kind: "string", message: "no" } });
    await toggle(page, "source-attribution").click();
    await expect.poll(() => logs.some((l) => l.startsWith("Failed to apply clipboard setting:"))).toBe(true);
    expect(await toggle(page, "capture").isDisabled()).toBe(true);
    expect(await stored(page, "source_attribution_enabled")).toBeNull();
    await page.clock.runFor(2_000);
    await expect.poll(() => toggle(page, "capture").isEnabled()).toBe(true);
  });

  it("the consent switches write the consent store's keys in its stored form", async () => {
    await openSettings(s.current);
    const { page } = s.current;
    const analytics = toggle(page, "consent-analytics");
    const errors = toggle(page, "consent-errorReporting");
    expect([await analytics.isChecked(), await errors.isChecked()]).toEqual([false, false]);
    await analytics.click();
    await errors.click();
    await expect.poll(() => stored(page, "tandrill.consent.analytics.v2")).toBe('"granted"');
    expect(await stored(page, "tandrill.consent.errorReporting")).toBe('"granted"');
    await analytics.click();
    await expect.poll(() => stored(page, "tandrill.consent.analytics.v2")).toBe('"denied"');
    expect(await analytics.isChecked()).toBe(false);
  });

  it("link previews and AI tagging write their keys", async () => {
    await openSettings(s.current);
    const { page } = s.current;
    await toggle(page, "link-previews").click();
    await toggle(page, "auto-tagging").click();
    await expect.poll(() => stored(page, "link_previews")).toBe("true");
    expect(await stored(page, "auto_tagging")).toBe("true");
    await toggle(page, "link-previews").click();
    await expect.poll(() => stored(page, "link_previews")).toBe("false");
  });

  it("theme: System is stored on mount, Dark applies at once, and System follows the colour scheme", async () => {
    await openSettings(s.current);
    const { page } = s.current;
    await expect.poll(() => stored(page, "theme")).toBe("2");
    const themeRow = row(page, "theme");
    expect(await themeRow.getByRole("button").allTextContents()).toEqual(["Dark", "System", "Light"]);
    await themeRow.getByRole("button", { name: "Dark" }).click();
    expect(await page.evaluate(() => document.documentElement.className)).toBe("dark");
    expect(await stored(page, "theme")).toBe("1");
    await themeRow.getByRole("button", { name: "System" }).click();
    await expect.poll(() => page.evaluate(() => document.documentElement.className)).toBe("light");
    await page.emulateMedia({ colorScheme: "dark" });
    await expect.poll(() => page.evaluate(() => document.documentElement.className)).toBe("dark");
    await themeRow.getByRole("button", { name: "Light" }).click();
    await page.emulateMedia({ colorScheme: "light" });
    await page.emulateMedia({ colorScheme: "dark" });
    expect(await page.evaluate(() => document.documentElement.className)).toBe("light");
  });
});

describe("auto paste on Wayland with paste access needing consent", () => {
  const s = useSession({ preset: waylandPortalDesktop, storage: ENTERED });

  it("auto paste on Wayland asks for access first, then sets behaviour 1 and stores it", async () => {
    await openSettings(s.current);
    const { page, fake } = s.current;
    await expect.poll(() => row(page, "auto-paste").locator("[data-settings-notice]").textContent()).toMatch(/^Off until/);
    const before = fake.calls.length;
    await toggle(page, "auto-paste").click();
    await expect.poll(() => stored(page, "auto_paste")).toBe("true");
    const sent = fake.calls.slice(before).filter((c) => c.cmd === "request_setup_access" || c.cmd === "set_item_select_behavior");
    expect(sent.slice(0, 2).map((c) => [c.cmd, c.args])).toEqual([
      ["request_setup_access", { permission: "autoPaste" }],
      ["set_item_select_behavior", { behavior: 1 }],
    ]);
  });

  it("auto paste declined: the toast, and no behaviour sent", async () => {
    await openSettings(s.current);
    const { page, fake, logs } = s.current;
    await expect.poll(() => row(page, "auto-paste").locator("[data-settings-notice]").textContent()).toMatch(/^Off until/);
    fake.script("request_setup_access", { error: { kind: "string", message: "The request was cancelled" } });
    const before = fake.calls.length;
    await toggle(page, "auto-paste").click();
    await page.getByText("Couldn't change auto paste").waitFor();
    expect(logs.some((l) => l.startsWith("Failed to change auto paste:"))).toBe(true);
    expect(fake.calls.slice(before).filter((c) => c.cmd === "set_item_select_behavior")).toEqual([]);
    expect(await toggle(page, "auto-paste").isChecked()).toBe(false);
  });
});

describe("AI consent card", () => {
  const s = useSession({
    storage: ENTERED,
    preset: () => {
      const d = freshDesktop();
      d.scripts.get_device_ai_token = { value: "device-token" };
      return d;
    },
  });

  async function serveConsent(s: Session, state: { status: string }) {
    await s.page.route("http://localhost:3002/api/device-ai/consent", async (route) => {
      const headers = {
        "Access-Control-Allow-Origin": origin(),
        "Access-Control-Allow-Headers": "*",
        "Access-Control-Allow-Methods": "GET, POST, DELETE",
        "Content-Type": "application/json",
      };
      const method = route.request().method();
      if (method === "OPTIONS") return route.fulfill({ status: 204, headers });
      if (method === "DELETE") state.status = "revoked";
      if (method === "POST") state.status = "granted";
      return route.fulfill({ status: 200, headers, body: JSON.stringify({ status: state.status, version: "v1" }) });
    });
  }

  it("'Review and allow' opens the consent dialog", async () => {
    await serveConsent(s.current, { status: "required" });
    await openSettings(s.current);
    const { page } = s.current;
    await row(page, "ai-consent").getByRole("button", { name: "Review and allow" }).click();
    await expect.poll(() => page.locator("#ai-consent-dialog").evaluate((d: HTMLDialogElement) => d.open)).toBe(true);
  });

  it("with consent granted it reads 'Turn off', which revokes it", async () => {
    const state = { status: "granted" };
    await serveConsent(s.current, state);
    await openSettings(s.current);
    const { page } = s.current;
    const card = row(page, "ai-consent");
    await card.getByRole("button", { name: "Turn off" }).click();
    await card.getByRole("button", { name: "Review and allow" }).waitFor();
    expect(state.status).toBe("revoked");
  });
});

describe("the shortcut recorder", () => {
  const s = useSession({ storage: NO_SHORTCUT });
  const field = (page: Page) => row(page, "shortcut").getByRole("textbox");

  const apply = (page: Page) => row(page, "shortcut").getByRole("button", { name: "Apply" });

  async function pressCtrlShiftV(page: Page) {
    await page.keyboard.down("Control");
    await page.keyboard.down("Shift");
    await page.keyboard.down("KeyV");
  }

  it("records Ctrl, Shift and V, keeps it on release, clears it on Escape, and drops an unconfirmed one on blur", async () => {
    await openSettings(s.current);
    const { page } = s.current;
    expect(await field(page).inputValue()).toBe("Set Tandrill Shortcut");
    expect(await field(page).getAttribute("aria-labelledby")).toBeTruthy();
    await field(page).click();
    await page.keyboard.down("Control");
    expect(await field(page).inputValue()).toBe("⌃ Ctrl");
    await page.keyboard.down("Shift");
    expect(await apply(page).isDisabled()).toBe(true);
    await page.keyboard.down("KeyV");
    expect(await field(page).inputValue()).toBe("⌃ Ctrl + ⇧ Shift + V");
    expect(await apply(page).isEnabled()).toBe(true);
    for (const key of ["KeyV", "Shift", "Control"]) await page.keyboard.up(key);
    expect(await field(page).inputValue()).toBe("⌃ Ctrl + ⇧ Shift + V");
    await page.keyboard.press("Escape");
    expect(await field(page).inputValue()).toBe("Set Tandrill Shortcut");
    expect(await apply(page).isDisabled()).toBe(true);

    // Keys that are no token of the rule never confirm.
    await page.keyboard.down("Control");
    await page.keyboard.down("Shift");
    await page.keyboard.down("F5");
    expect(await field(page).inputValue()).toBe("⌃ Ctrl + ⇧ Shift + F5");
    expect(await apply(page).isDisabled()).toBe(true);
    for (const key of ["F5", "Shift", "Control"]) await page.keyboard.up(key);
    await page.keyboard.down("Control");
    await page.keyboard.down("Shift");
    await page.keyboard.down("Shift");
    expect(await field(page).inputValue()).toBe("⌃ Ctrl + ⇧ Shift");
    await page.keyboard.up("Shift");
    await page.keyboard.up("Control");
    await page.keyboard.press("Tab");
    expect(await field(page).inputValue()).toBe("Set Tandrill Shortcut");
    expect(await field(page).evaluate((el) => el === document.activeElement)).toBe(false);
  });

  it("Apply registers, stores and reads the report again", async () => {
    await openSettings(s.current);
    const { page, fake } = s.current;
    await field(page).click();
    await pressCtrlShiftV(page);
    await page.keyboard.up("KeyV");
    const before = fake.calls.length;
    await apply(page).click();
    await expect.poll(() => stored(page, "shortcut")).toBe('"CONTROL+SHIFT+V"');
    const after = fake.calls.slice(before).filter((c) => c.cmd === "register_shortcut" || c.cmd === "get_system_access");
    expect(after.slice(0, 2)).toEqual([
      { cmd: "register_shortcut", args: { shortcut: "CONTROL+SHIFT+V" } },
      { cmd: "get_system_access", args: {} },
    ]);
    await field(page).blur();
    expect(await field(page).inputValue()).toBe("⌃ Ctrl + ⇧ Shift + V");
    expect(await apply(page).isDisabled()).toBe(true);
  });

  it("a refused registration shows the error, keeps the unsaved text and the stored value", async () => {
    await s.current.context.addInitScript(() => {
      if (localStorage.getItem("shortcut") === null) localStorage.setItem("shortcut", '"ALT+SHIFT+K"');
    });
    await openSettings(s.current);
    const { page, fake, logs } = s.current;
    expect(await field(page).inputValue()).toBe("⌥ Alt + ⇧ Shift + K");
    fake.script("register_shortcut", { error: { kind: "string", message: "Failed to register shortcut CONTROL+SHIFT+V: taken" } });
    await field(page).click();
    await pressCtrlShiftV(page);
    await apply(page).click();
    await page.getByText("Couldn't set this shortcut. Try a different key combination.").waitFor();
    expect(logs.some((l) => l.startsWith("Failed to register shortcut:"))).toBe(true);
    expect(await field(page).inputValue()).toBe("⌃ Ctrl + ⇧ Shift + V");
    expect(await stored(page, "shortcut")).toBe('"ALT+SHIFT+K"');
  });
});

describe("search and entry points", () => {
  const s = useSession({ storage: ENTERED });

  it("filters rows by text, shows whole sections by title, and says when nothing matches", async () => {
    await openSettings(s.current);
    const { page } = s.current;
    const search = page.getByRole("searchbox", { name: "Search settings" });
    await search.fill("paste");
    await expect.poll(() => outline(page)).toEqual(["# Clipboard", "auto-paste"]);
    await search.fill("  CLIPBOARD ");
    await expect.poll(() => outline(page)).toEqual(["# Clipboard", "capture", "source-attribution", "auto-paste"]);
    await search.fill("zzz");
    await page.getByText("No settings found.").waitFor();
    expect(await outline(page)).toEqual([]);
    await page.getByRole("button", { name: "Clear settings search" }).click();
    expect(await search.inputValue()).toBe("");
    expect(await search.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await outline(page)).toEqual(X11_OUTLINE);
    expect(await page.getByText("No settings found.").count()).toBe(0);
  });

  it("the About block, the website, the guide, and the back button", async () => {
    await openSettings(s.current);
    const { page, fake } = s.current;
    await expect.poll(() => row(page, "about").textContent()).toContain("Version 0.0.54");
    await row(page, "about").getByRole("button", { name: "Visit website" }).click();
    await expect.poll(() => fake.callsOf("plugin:opener|open_url").map((c) => c.args.url)).toEqual(["http://localhost:3002"]);
    await row(page, "window-manager").getByRole("button", { name: "Show me how" }).click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe("#/window-manager");
    await page.evaluate(() => (location.hash = "#/settings"));
    await page.waitForSelector('[data-settings-row="theme"]');
    await page.getByRole("button", { name: "Go back" }).click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe("#/");
  });

  it("uninstall: inert while the native side asks, and a rejection's text under the card", async () => {
    await openSettings(s.current);
    const { page, fake } = s.current;
    fake.script("uninstall_app", { hold: true });
    const button = row(page, "uninstall").getByRole("button", { name: "Erase data and uninstall…" });
    await button.click();
    await expect.poll(() => fake.heldCommands()).toEqual(["uninstall_app"]);
    // Playwright waits for an aria-disabled button; a person's click does not.
    await button.dispatchEvent("click");
    expect(fake.callsOf("uninstall_app").length).toBe(1);
    fake.release("uninstall_app", { value: null });
    await expect.poll(() => button.getAttribute("aria-disabled")).toBe("false");
    fake.script("uninstall_app", { error: { kind: "string", message: "Could not remove the application image" } });
    await button.click();
    await expect.poll(() => row(page, "uninstall").getByRole("alert").textContent()).toBe("Could not remove the application image");
    expect(fake.callsOf("uninstall_app").length).toBe(2);
    expect(await button.getAttribute("aria-disabled")).toBe("false");
  });
});
