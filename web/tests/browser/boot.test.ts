// The main page's boot and root component on the fake desktop host.
import { describe, expect, it } from "vitest";
import { freshDesktop, LINUX_X11_REPORT } from "../fake-host/core";
import { origin, useSession, type Session } from "./harness";

const ENTERED = { "tandrill.entry": '"local"', shortcut: '"CONTROL+SHIFT+V"' };
const START_UP = ["get_session_token", "get_linux_support", "is_auto_update_supported"];

const rootChildren = (s: Session) => s.page.evaluate(() => document.getElementById("root")?.childElementCount ?? -1);
const hashPath = (s: Session) => s.page.evaluate(() => location.hash);
const booted = (s: Session) => s.page.waitForFunction(() => (document.getElementById("root")?.childElementCount ?? 0) > 0);
const cmds = (s: Session) => s.fake.calls.map((c) => c.cmd);

describe("first run", () => {
  const s = useSession();

  it("asks the three start-up questions at once and renders nothing while they are held", async () => {
    const { fake, page } = s.current;
    for (const cmd of START_UP) fake.script(cmd, { hold: true });
    await page.goto(`${origin()}/index.html`);
    await expect.poll(() => fake.heldCommands().sort()).toEqual([...START_UP].sort());
    expect(await rootChildren(s.current)).toBe(0);
    fake.release("get_session_token", { value: null });
    fake.release("get_linux_support", { value: LINUX_X11_REPORT });
    fake.release("is_auto_update_supported", { value: false });
    await booted(s.current);
  });

  it("opens setup, marks onboarding started and shows the window in order", async () => {
    const { page, fake } = s.current;
    await page.goto(`${origin()}/index.html`);
    await expect.poll(() => hashPath(s.current)).toBe("#/welcome");
    await expect.poll(() => page.evaluate(() => localStorage.getItem("tandrill.desktopOnboarding"))).toBe('"started"');
    await expect.poll(() => cmds(s.current).filter((c) => c.startsWith("plugin:window|"))).toEqual([
      "plugin:window|is_visible",
      "plugin:window|show",
      "plugin:window|set_always_on_top",
    ]);
    await page.waitForSelector('[data-route="welcome"]', { state: "attached" });
    expect(fake.callsOf("plugin:window|set_always_on_top")[0]!.args).toEqual({ value: true });
  });

  it("a failed Linux support query is logged and the page still renders", async () => {
    const { page, fake } = s.current;
    fake.script("get_linux_support", { error: { kind: "string", message: "Command get_linux_support is not built yet" } });
    await page.goto(`${origin()}/index.html`);
    await booted(s.current);
    expect(s.current.logs.some((l) => l.startsWith("Linux support detection failed; paste and global shortcuts are disabled:"))).toBe(true);
  });
});

describe("an entered user", () => {
  const s = useSession({ storage: ENTERED });

  it("opens the history window without showing the window, and preloads settings", async () => {
    const { page } = s.current;
    const settingsChunk = page.waitForRequest(/\/assets\/settings-[^/]+\.js$/);
    await page.goto(`${origin()}/index.html`);
    await page.waitForSelector('[data-route="history"]', { state: "attached" });
    await settingsChunk;
    expect(["", "#/"]).toContain(await hashPath(s.current));
    expect(cmds(s.current).filter((c) => c.startsWith("plugin:window|"))).toEqual([]);
  });

  it("an unknown path is replaced by /, adding no history entry", async () => {
    const { page } = s.current;
    await page.goto(`${origin()}/index.html#/settings`);
    await page.waitForSelector('[data-route="settings"]', { state: "attached" });
    const baseline = await page.evaluate(() => history.length);
    const other = await s.current.openPage();
    await other.goto(`${origin()}/index.html#/nope`);
    await other.waitForSelector('[data-route="history"]', { state: "attached" });
    expect(await other.evaluate(() => location.hash)).toBe("#/");
    expect(await other.evaluate(() => history.length)).toBe(baseline);
  });

  it("logs a settings preload that fails", async () => {
    const { page } = s.current;
    await page.route(/\/assets\/settings-[^/]+\.js$/, (route) => route.fulfill({ status: 404, body: "" }));
    await page.goto(`${origin()}/index.html`);
    await expect.poll(() => s.current.logs.some((l) => l.startsWith("Failed to preload Settings:"))).toBe(true);
    // A failed dynamic import is a rejected promise the page handles, not a page error.
  });

  it("the app menu opens, Escape returns focus, and Settings navigates", async () => {
    const { page } = s.current;
    await page.goto(`${origin()}/index.html`);
    const button = page.getByRole("button", { name: "Menu" });
    await button.click();
    await expect.poll(() => page.getByRole("menu").isVisible()).toBe(true);
    await page.keyboard.press("Escape");
    await expect.poll(() => page.getByRole("menu").count()).toBe(0);
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Menu");
    await button.click();
    await page.getByRole("menuitem", { name: "App settings" }).click();
    await expect.poll(() => hashPath(s.current)).toBe("#/settings");
    await page.waitForSelector('[data-route="settings"]', { state: "attached" });
  });

  it("loads the setup chunk on the first visit to /welcome", async () => {
    const { page } = s.current;
    await page.goto(`${origin()}/index.html`);
    await page.waitForSelector('[data-route="history"]', { state: "attached" });
    const chunk = page.waitForRequest(/\/assets\/welcome-[^/]+\.js$/);
    await page.evaluate(() => (location.hash = "#/welcome"));
    await chunk;
    await page.waitForSelector('[data-route="welcome"]', { state: "attached" });
  });

  it("a change of the app menu icon in one page reaches the other", async () => {
    const { page } = s.current;
    await page.goto(`${origin()}/index.html`);
    await page.waitForSelector('[data-route="history"]', { state: "attached" });
    const other = await s.current.openPage();
    await other.goto(`${origin()}/index.html`);
    await other.waitForSelector('[data-route="history"]', { state: "attached" });
    await other.evaluate(() => localStorage.setItem("app_menu_icon", JSON.stringify({ kind: "builtin", name: "star" })));
    await page.waitForSelector('button[aria-label="Menu"] [data-app-menu-icon="star"]');
    await other.evaluate(() =>
      localStorage.setItem("app_menu_icon", JSON.stringify({ kind: "custom", dataUrl: "data:image/gif;base64,R0lG" })),
    );
    await page.waitForSelector('button[aria-label="Menu"] [data-logo-mark]');
  });

  it("the focused-editor button asks for a create; two created events read the copy once", async () => {
    const { page, fake } = s.current;
    fake.script("open_focused_editor", { value: null });
    fake.script("items_get_item", { value: { id: "n1", text: "new", contentType: "text" } });
    await page.goto(`${origin()}/index.html`);
    await page.getByRole("button", { name: "Focused editor" }).click();
    await expect.poll(() => fake.callsOf("open_focused_editor").map((c) => c.args)).toEqual([{ target: { kind: "create" } }]);
    await expect.poll(() => fake.listenerCount("focused_editor_created")).toBeGreaterThan(0);
    await fake.emit("focused_editor_created", "n1");
    await fake.emit("focused_editor_created", "n1");
    await expect.poll(() => fake.callsOf("items_get_item").length).toBe(1);
    expect(fake.callsOf("items_get_item")[0]!.args).toEqual({ itemId: "n1" });
  });

  it("after a refused open a created event reads nothing", async () => {
    const { page, fake } = s.current;
    fake.script("open_focused_editor", { error: { kind: "items", status: 409, message: "An editor is already open" } });
    await page.goto(`${origin()}/index.html`);
    await page.getByRole("button", { name: "Focused editor" }).click();
    await expect.poll(() => fake.callsOf("open_focused_editor").length).toBe(1);
    await expect.poll(() => fake.listenerCount("focused_editor_created")).toBeGreaterThan(0);
    await fake.emit("focused_editor_created", "n1");
    await page.waitForTimeout(100);
    expect(fake.callsOf("items_get_item")).toEqual([]);
  });
});

describe("a session token with entry local", () => {
  const s = useSession(() => {
    const preset = freshDesktop();
    preset.scripts.get_session_token = { value: "tok" };
    return { preset: () => preset, storage: ENTERED };
  });

  it("stores the entry account", async () => {
    const { page } = s.current;
    await page.goto(`${origin()}/index.html`);
    await expect.poll(() => page.evaluate(() => localStorage.getItem("tandrill.entry"))).toBe('"account"');
  });
});

describe("token storage at start", () => {
  const s = useSession(() => {
    const preset = freshDesktop();
    preset.scripts.get_session_token = { error: { kind: "string", message: "NoStorageAccess: no secret service" } };
    return { preset: () => preset, storage: { ...ENTERED, session_token: "plain" } };
  });

  it("without a secret service tells once and removes the plain copy", async () => {
    const { page } = s.current;
    await page.goto(`${origin()}/index.html`);
    await page.waitForSelector('[data-route="history"]', { state: "attached" });
    await expect.poll(() => page.getByText("Your sign-in will not be remembered after Tandrill closes.").count()).toBe(1);
    expect(await page.evaluate(() => localStorage.getItem("session_token"))).toBeNull();
  });
});

describe("a slow secret store", () => {
  const s = useSession({ storage: ENTERED });

  it("does not hold up the first render past 4,000 ms", async () => {
    const { page, fake } = s.current;
    fake.script("get_session_token", { hold: true });
    await page.clock.install();
    await page.goto(`${origin()}/index.html`);
    await expect.poll(() => fake.heldCommands()).toEqual(["get_session_token"]);
    expect(await rootChildren(s.current)).toBe(0);
    await page.clock.runFor(4000);
    await page.waitForSelector('[data-route="history"]', { state: "attached" });
    fake.release("get_session_token", { value: null });
  });
});
