// The main page hides its window on blur, and each window's page is held to
// that window's grants, as the shell holds it.
import { describe, expect, it } from "vitest";
import { freshDesktop } from "../fake-host/core";
import { origin, useSession, type Session } from "./harness";

const ENTERED = { "tandrill.entry": '"local"', shortcut: '"CONTROL+SHIFT+V"' };

const historyShown = (s: Session) => s.page.waitForSelector('[data-route="history"]', { state: "attached" });
const listens = (s: Session, event: string) => s.fake.callsOf("plugin:event|listen").filter((c) => c.args.event === event).length;

describe("the main window's page", () => {
  const s = useSession({
    storage: ENTERED,
    preset: () => {
      const d = freshDesktop();
      d.scripts.hide_window = { value: null };
      return d;
    },
  });

  it("installs one blur and one close-requested listener after boot, and no more on later routes", async () => {
    const { page, fake } = s.current;
    await page.goto(`${origin()}/index.html`);
    await historyShown(s.current);
    await expect.poll(() => fake.listenerCount("window:blur")).toBe(1);
    await expect.poll(() => fake.listenerCount("window:close-requested")).toBe(1);
    await page.evaluate(() => (location.hash = "#/settings"));
    await page.waitForSelector('[data-route="settings"]', { state: "attached" });
    await page.evaluate(() => (location.hash = "#/"));
    await historyShown(s.current);
    for (const event of ["window:blur", "window:close-requested"]) {
      expect(fake.listenerCount(event), event).toBe(1);
      expect(listens(s.current, event), event).toBe(1);
    }
    expect(fake.callsOf("hide_window")).toEqual([]);
  });

  it.each(["window:blur", "window:close-requested"])("%s hides the window of an entered user with a shortcut", async (event) => {
    const { page, fake } = s.current;
    await page.goto(`${origin()}/index.html`);
    await historyShown(s.current);
    await expect.poll(() => fake.listenerCount(event)).toBe(1);
    await fake.emit(event, null);
    await expect.poll(() => fake.callsOf("hide_window").length).toBe(1);
  });
});

const refused = (cmd: string) => ({ status: 403, body: `Command ${cmd} not allowed by ACL` });
const LISTEN = { event: "window:blur", handler: 1 };

// Each window loads its own page; what a call gets back depends only on the window's grants.
const WINDOWS: { label: string; page: string; ready: string; calls: [string, Record<string, unknown>, { status: number; body: unknown }][] }[] = [
  {
    label: "main",
    page: "index.html",
    ready: '[data-route="history"]',
    calls: [
      ["hide_window", {}, { status: 200, body: null }],
      ["screenshot_choice", {}, refused("screenshot_choice")],
    ],
  },
  {
    label: "screenshot",
    page: "screenshot.html",
    ready: 'html[data-page="screenshot"]',
    calls: [
      ["hide_window", {}, refused("hide_window")],
      // Unscripted: a command the window lacks is still one the shell knows.
      ["register_shortcut", {}, refused("register_shortcut")],
      ["plugin:event|listen", LISTEN, refused("plugin:event|listen")],
      ["screenshot_choice", {}, { status: 200, body: null }],
    ],
  },
  {
    label: "focused-editor",
    page: "editor.html",
    ready: 'html[data-page="editor"]',
    calls: [
      ["hide_window", {}, refused("hide_window")],
      ["plugin:event|listen", LISTEN, { status: 200, body: expect.any(Number) }],
    ],
  },
];

describe.each(WINDOWS)("a page run as window $label", ({ label, page: path, ready, calls }) => {
  const s = useSession({
    storage: ENTERED,
    preset: () => {
      const d = freshDesktop();
      d.label = label;
      // Scripted for every window: a script never lifts a refusal.
      d.scripts.hide_window = { value: null };
      d.scripts.screenshot_choice = { value: null };
      // The overlay page asks for its session at once; without one it cancels.
      d.scripts.screenshot_editor_session = { error: { kind: "string", message: "No screenshot is open" } };
      d.scripts.end_screenshot_capture = { value: null };
      d.scripts.focused_editor_request = { value: { intent: "create", text: "", richCapture: false } };
      return d;
    },
  });

  it.each(calls)("calls %s", async (cmd, args, answer) => {
    const { page } = s.current;
    await page.goto(`${origin()}/${path}`);
    await page.waitForSelector(ready, { state: "attached" });
    expect(await page.evaluate(() => window.__TANDRILL_SHELL__?.label)).toBe(label);
    const got = await page.evaluate(
      async ([name, body]) => {
        const shell = window.__TANDRILL_SHELL__!;
        const response = await fetch(shell.ipc + encodeURIComponent(name), {
          method: "POST",
          body: JSON.stringify(body),
          headers: { "Content-Type": "text/plain" },
        });
        return { status: response.status, body: (await response.json()) as unknown };
      },
      [cmd, args] as const,
    );
    expect(got).toEqual(answer);
  });
});
