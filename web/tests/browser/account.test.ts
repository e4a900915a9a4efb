// The account screens in Chromium over the production bundle: the sign-in
// route, the Account section, the account dialogs and the reset dialog.
import { describe, expect, it } from "vitest";
import { freshDesktop, type FreshDesktop } from "../fake-host/core";
import { origin, useSession, type Session } from "./harness";

const json = (value: unknown) => JSON.stringify(value);
const ENTERED = { "tandrill.entry": json("local"), "tandrill.desktopOnboarding": json("complete"), "tandrill.shortcutSetupSkipped": "true" };

function accountDesktop(token: string | null): FreshDesktop {
  const d = freshDesktop();
  // The secret store's entry, across reloads.
  let stored = token;
  d.scripts.get_session_token = () => ({ value: stored });
  d.scripts.set_session_token = (args) => ((stored = String(args.token)), { value: null });
  d.scripts.delete_session_token = () => ((stored = null), { value: null });
  d.scripts.delete_account_key = { value: null };
  d.scripts.set_account_key = { value: null };
  d.scripts.start_oauth_server = { value: { port: 41234, state: "a".repeat(32) } };
  d.scripts.stop_oauth_server = { value: null };
  d.scripts.items_sync_get_state = { value: null };
  d.scripts.items_sync_set_state = { value: null };
  d.scripts.items_sync_changes_since = { value: { items: [], collections: [], next: "0" } };
  d.scripts.items_sync_list_rejected = { value: [] };
  d.scripts.items_sync_reset_all = { value: null };
  return d;
}

const hash = (s: Session) => s.page.evaluate(() => location.hash);
const section = (s: Session) => s.page.locator("[data-account-section]");

describe("the sign-in route", () => {
  const s = useSession({ preset: () => accountDesktop(null), storage: ENTERED });

  it("shows its texts, moves from idle to opening to waiting, and keeps the entry choice", async () => {
    const { page, fake } = s.current;
    fake.script("plugin:opener|open_url", { hold: true });
    await page.goto(`${origin()}/index.html#/sign-in?return=/settings`);
    await page.getByRole("heading", { name: "Sign in with your browser" }).waitFor();
    for (const text of ["Return here after signing in.", "Continue without an account", "Privacy Policy"]) await page.getByText(text).first().waitFor();
    await expect.poll(() => page.locator("[data-sign-in-card]").getAttribute("data-sign-in-card")).toBe("idle");
    await page.getByRole("button", { name: "Sign in with browser" }).click();
    await expect.poll(() => page.locator("[data-sign-in-card]").getAttribute("data-sign-in-card")).toBe("opening");
    expect(await page.getByRole("button", { name: "Sign in with browser" }).isDisabled()).toBe(true);
    const url = new URL(String(fake.callsOf("plugin:opener|open_url")[0]!.args.url));
    expect(url.origin + url.pathname).toBe("http://localhost:3002/app-auth");
    fake.release("plugin:opener|open_url", { value: null });
    await page.getByText("Waiting for sign-in…").waitFor();
    expect(fake.callsOf("start_oauth_server").map((c) => c.args)).toEqual([{ redirectUrl: "http://localhost:3002/sign-in-success" }]);
    expect(await page.evaluate(() => localStorage.getItem("tandrill.entry"))).toBe(json("local"));
    expect(await hash(s.current)).toBe("#/sign-in?return=/settings");
  });

  it("shows the failure text when the browser does not open, and a second click starts afresh", async () => {
    const { page, fake } = s.current;
    fake.script("plugin:opener|open_url", (_a, n) => (n === 1 ? { error: { kind: "string", message: "no browser" } } : { value: null }));
    await page.goto(`${origin()}/index.html#/sign-in`);
    await page.getByRole("button", { name: "Sign in with browser" }).click();
    await page.getByText("Your browser couldn’t be opened. Try again.").waitFor();
    expect(s.current.logs.some((l) => l.startsWith("Error opening browser sign-in:"))).toBe(true);
    await expect.poll(() => fake.callsOf("stop_oauth_server").length).toBe(1);
    await page.getByRole("button", { name: "Sign in with browser" }).click();
    await page.getByText("Waiting for sign-in…").waitFor();
    expect(fake.callsOf("start_oauth_server")).toHaveLength(2);
  });

  it.each([
    ["/settings", "#/settings"],
    ["https://evil.example", "#/"],
    ["//x", "#/"],
    ["/settings/x", "#/"],
    ["", "#/"],
  ])("continuing without an account with return %j goes to %s", async (target, expected) => {
    const { page } = s.current;
    await page.goto(`${origin()}/index.html#/sign-in?return=${encodeURIComponent(target)}`);
    await page.getByRole("button", { name: "Continue without an account" }).click();
    await expect.poll(() => hash(s.current)).toBe(expected);
  });
});

describe("a signed-in user on the sign-in route", () => {
  const s = useSession({ preset: () => accountDesktop("tok-1"), storage: ENTERED });

  it("goes on at once", async () => {
    await s.current.page.goto(`${origin()}/index.html#/sign-in?return=/settings`);
    await expect.poll(() => hash(s.current)).toBe("#/settings");
  });
});

describe("the Account section, signed out", () => {
  const s = useSession({ preset: () => accountDesktop(null), storage: ENTERED });

  it("shows the heading and Sign in, which goes to the sign-in route returning to Settings; Reset Tandrill opens its dialog", async () => {
    const { page, fake } = s.current;
    await page.goto(`${origin()}/index.html#/settings`);
    await expect.poll(() => section(s.current).getAttribute("data-account-section")).toBe("signed-out");
    expect(await section(s.current).innerText()).toMatch(/^Account\nYour Account\nSign in$/i);
    expect(fake.serviceCalls).toEqual([]);
    await page.getByRole("button", { name: "Reset Tandrill" }).click();
    await page.locator("#reset-app-dialog[open]").waitFor();
    await page.locator("#reset-app-dialog").getByRole("button", { name: "Cancel" }).click();
    await page.locator("#reset-app-dialog[open]").waitFor({ state: "detached" });
    await section(s.current).getByRole("button", { name: "Sign in" }).click();
    await expect.poll(() => hash(s.current)).toBe("#/sign-in?return=/settings");
  });
});

describe("the Account section, signed in", () => {
  const s = useSession({ preset: () => accountDesktop("tok-1"), storage: ENTERED });

  it("shows nothing while the session is read, then its rows in order", async () => {
    const { page, fake } = s.current;
    fake.serviceAnswers.set("auth/get-session", { status: 200, hold: true });
    await page.goto(`${origin()}/index.html#/settings`);
    await page.waitForSelector('[data-settings-row="theme"]');
    expect(await section(s.current).count()).toBe(0);
    await page.reload();
    await expect.poll(() => section(s.current).getAttribute("data-account-section")).toBe("signed-in");
    const rows = await section(s.current).locator("[data-settings-row]").evaluateAll((els) => els.map((e) => e.getAttribute("data-settings-row")));
    expect(rows).toEqual(["account", "delete-account", "sign-out"]);
    expect(await section(s.current).innerText()).toContain("user@example.test");
  });

  it("a lesser assurance shows the signed-out layout", async () => {
    const { page, fake } = s.current;
    fake.sessionFor = () => ({ session: { id: "s", assurance: "password" }, user: { id: "user-1", email: "user@example.test" } });
    await page.goto(`${origin()}/index.html#/settings`);
    await expect.poll(() => section(s.current).getAttribute("data-account-section")).toBe("signed-out");
  });

  it("a failed deletion keeps the confirmation and opens the credential error over it; Log In Again signs out", async () => {
    const { page, fake } = s.current;
    await page.goto(`${origin()}/index.html#/settings`);
    await expect.poll(() => section(s.current).getAttribute("data-account-section")).toBe("signed-in");
    await section(s.current).getByRole("button", { name: "Delete Account" }).click();
    const confirm = page.locator("#delete-account-confirm-dialog");
    await page.locator("#delete-account-confirm-dialog[open]").waitFor();
    fake.serviceAnswers.set("clear-user-data", { status: 500, body: { error: "boom" } });
    await confirm.getByRole("button", { name: "Delete Account" }).click();
    await page.locator("#credential-error-dialog[open]").waitFor();
    expect(await page.locator("#delete-account-confirm-dialog[open]").count()).toBe(1);
    expect(fake.callsOf("delete_session_token")).toEqual([]);
    expect(s.current.logs.some((l) => l.startsWith("Error deleting account:"))).toBe(true);
    await page.locator("#credential-error-dialog").getByRole("button", { name: "Log In Again" }).click();
    await expect.poll(() => fake.callsOf("delete_account_key").length).toBe(1);
    await expect.poll(() => fake.serviceCalls.map((c) => `${c.method} ${c.path}`)).toContain("POST auth/sign-out");
    await expect.poll(() => section(s.current).getAttribute("data-account-section")).toBe("signed-out");
  });
});

describe("the reset dialog", () => {
  // Seeded by hand: the harness's seeding runs again on a reload once session storage is empty.
  const s = useSession({ preset: () => accountDesktop("tok-1"), files: true });
  const seed = async () => {
    const { page } = s.current;
    await page.goto(`${origin()}/no-such-page`);
    await page.evaluate((entries) => {
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, { ...ENTERED, shortcut: json("CONTROL+SHIFT+V"), theme: "1" });
  };

  it("signs out, releases the shortcut, empties both storages, and reloads once at the welcome screen", async () => {
    const { page, fake } = s.current;
    await seed();
    await page.goto(`${origin()}/index.html#/settings`);
    await expect.poll(() => section(s.current).getAttribute("data-account-section")).toBe("signed-in");
    await page.evaluate(() => {
      sessionStorage.setItem("left", "over");
      (window as unknown as { __loads: number }).__loads = 1;
    });
    const loads: string[] = [];
    page.on("load", () => loads.push(page.url()));
    const before = fake.calls.length;
    await page.getByRole("button", { name: "Reset Tandrill" }).click();
    await page.locator("#reset-app-dialog").getByRole("button", { name: "Reset" }).click();
    await expect.poll(() => loads.length).toBe(1);
    await expect.poll(() => hash(s.current)).toBe("#/welcome");
    const order = fake.calls
      .slice(before)
      .map((c) => c.cmd)
      .filter((c) => ["delete_account_key", "unregister_shortcut", "items_sync_set_state", "items_sync_reset_all"].includes(c));
    // The engine may still write its own state while it stops; the reset's own steps start with the key.
    expect(order.slice(order.indexOf("delete_account_key"))).toEqual(["delete_account_key", "unregister_shortcut", "items_sync_set_state", "items_sync_reset_all"]);
    expect(fake.callsOf("items_sync_reset_all")[0]!.args).toEqual({ preserveRecovery: false });
    expect(fake.serviceCalls.filter((c) => c.path === "auth/sign-out").map((c) => c.authorization)).toEqual(["Bearer tok-1"]);
    // Setup starts over after the reload, on the account step.
    await page.getByRole("button", { name: "Continue without an account" }).waitFor();
    await page.getByRole("button", { name: "Sign in with browser" }).waitFor();
    expect(await page.evaluate(() => localStorage.getItem("tandrill.desktopOnboarding"))).toBe(json("started"));
    expect(await page.evaluate(() => localStorage.getItem("tandrill.entry"))).toBeNull();
    expect(await page.evaluate(() => localStorage.getItem("theme"))).toBeNull();
    expect(await page.evaluate(() => sessionStorage.getItem("left"))).toBeNull();
    await new Promise((r) => setTimeout(r, 300));
    expect(loads).toHaveLength(1);
  });

  it("a failing store reset keeps the dialog open with its error", async () => {
    const { page, fake } = s.current;
    fake.script("items_sync_reset_all", { error: { kind: "items", status: null, message: "disk I/O error", httpStatus: 500 } });
    await seed();
    await page.goto(`${origin()}/index.html#/settings`);
    await expect.poll(() => section(s.current).getAttribute("data-account-section")).toBe("signed-in");
    await page.getByRole("button", { name: "Reset Tandrill" }).click();
    await page.locator("#reset-app-dialog").getByRole("button", { name: "Reset" }).click();
    await page.getByText("Couldn't reset Tandrill: disk I/O error").waitFor();
    expect(await page.locator("#reset-app-dialog[open]").count()).toBe(1);
    expect(await hash(s.current)).toBe("#/settings");
  });
});
