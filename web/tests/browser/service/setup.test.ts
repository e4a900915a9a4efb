// First-run setup in Chromium: the production bundle on the fake desktop host,
// with the fake remote service behind the AI step and the icon suggestion.
import { beforeEach, describe, expect, it } from "vitest";
import { FAKE_SERVICE, fakeServiceLog, resetFakeService, scriptFakeService, setFakeConsent } from "../../../../tests/fake-service/control.mjs";
import { freshDesktop, waylandWithoutShortcutsDesktop } from "../../fake-host/core";
import { origin, pauseClock as pauseHarnessClock, useSession, type Session } from "../harness";

const json = (value: unknown) => JSON.stringify(value);
const stored = (s: Session, key: string) => s.page.evaluate((k) => localStorage.getItem(k), key);
const hashPath = (s: Session) => s.page.evaluate(() => location.hash);
const argsOf = (s: Session, cmd: string) => s.fake.callsOf(cmd).map((c) => c.args);
const heading = (s: Session) => s.page.locator("#setup-step-title");

async function open(s: Session) {
  await s.page.goto(`${origin()}/index.html`);
  await expect.poll(() => hashPath(s)).toBe("#/welcome");
  await s.page.waitForSelector("[data-setup-screen]");
}

/** A device token that the fake service knows, with AI consent granted to it. */
async function grantedDevice(s: Session) {
  const response = await fetch(`${FAKE_SERVICE}/api/device-ai/enrollment`, { method: "POST", body: "{}", headers: { "Content-Type": "application/json" } });
  const { token } = (await response.json()) as { token: string };
  await setFakeConsent({ token }, "granted");
  s.fake.script("get_device_ai_token", { value: token });
}

/** Stops the page's clock where it is, so that only `runFor` moves its timers. */
const pauseClock = (s: Session) => pauseHarnessClock(s.page, 1_000);

const appearanceRequests = async () => (await fakeServiceLog()).filter((r) => r.route === "device-ai/actions/collection-appearance");

beforeEach(() => resetFakeService());

describe("the account step, from an empty store", () => {
  const s = useSession();

  it("offers browser sign-in and going on without an account; the latter enters, moves on, and the hook turns capture on", async () => {
    const { page } = s.current;
    await open(s.current);
    await expect.poll(() => stored(s.current, "tandrill.desktopOnboarding")).toBe(json("started"));
    expect(await page.getByRole("img", { name: "Step 1 of 5" }).locator("[data-lit]").count()).toBe(1);
    expect(await heading(s.current).textContent()).toBe("Welcome to Tandrill");
    const buttons = page.locator("main").getByRole("button");
    expect(await buttons.allTextContents()).toEqual(["Sign in with browser", "Continue without an account"]);
    expect(argsOf(s.current, "set_clipboard_integration_enabled")).toEqual([]);

    await page.getByRole("link", { name: "Privacy Policy" }).click();
    await expect.poll(() => argsOf(s.current, "plugin:opener|open_url")).toEqual([{ url: "http://localhost:3002/privacy" }]);

    await page.getByRole("button", { name: "Continue without an account" }).click();
    await expect.poll(() => heading(s.current).textContent()).toBe("Choose a shortcut");
    expect(await stored(s.current, "tandrill.entry")).toBe(json("local"));
    expect(await stored(s.current, "tandrill.desktopOnboarding")).toBe(json("account-complete"));
    await expect.poll(() => argsOf(s.current, "set_clipboard_integration_enabled")).toContainEqual({ enabled: true });
    expect(s.current.fake.native.integration).toBe(true);
    expect(await page.getByRole("img", { name: "Step 2 of 5" }).locator("[data-lit]").count()).toBe(2);
  });
});

describe("a host without global shortcuts", () => {
  const s = useSession({ preset: waylandWithoutShortcutsDesktop });

  it("goes from the account step straight to the system step", async () => {
    await open(s.current);
    await s.current.page.getByRole("button", { name: "Continue without an account" }).click();
    await expect.poll(() => heading(s.current).textContent()).toBe("Set up your desktop");
    expect(await s.current.page.getByRole("img", { name: "Step 3 of 5" }).count()).toBe(1);
  });
});

describe("the shortcut step", () => {
  const s = useSession({ storage: { "tandrill.entry": json("local"), "tandrill.desktopOnboarding": json("account-complete") } });

  async function record(s: Session) {
    const { page } = s;
    await open(s);
    const recorder = page.locator("[data-recorder]");
    await expect.poll(() => recorder.evaluate((el) => el === document.activeElement)).toBe(true);
    await recorder.click();
    await page.keyboard.down("Control");
    await page.keyboard.down("Shift");
    await page.keyboard.press("V");
    await page.keyboard.up("Shift");
    await page.keyboard.up("Control");
    await expect.poll(() => heading(s).textContent()).toBe("Make it yours");
    expect(await recorder.getAttribute("aria-label")).toBe("App shortcut: ⌃ Ctrl + ⇧ Shift + V");
  }

  it("registers the recorded keys, stores them, and waits for them to be pressed", async () => {
    const { page, fake } = s.current;
    await record(s.current);
    await page.getByRole("button", { name: "Continue" }).click();
    await expect.poll(() => heading(s.current).textContent()).toBe("Give it a try");
    expect(argsOf(s.current, "register_shortcut")[0]).toEqual({ shortcut: "CONTROL+SHIFT+V" });
    expect(await stored(s.current, "shortcut")).toBe(json("CONTROL+SHIFT+V"));
    expect(await page.getByRole("status").filter({ hasText: "Waiting for your shortcut…" }).count()).toBe(1);

    await expect.poll(() => fake.listenerCount("shortcut")).toBeGreaterThan(0);
    await fake.emit("shortcut", null);
    await expect.poll(() => heading(s.current).textContent()).toBe("It works!");
    await page.getByRole("button", { name: "Go back" }).click();
    await expect.poll(() => heading(s.current).textContent()).toBe("Make it yours");
    expect(await page.getByRole("button", { name: "Record again" }).count()).toBe(1);
  });

  it("a refused registration marks the step failed and stores nothing", async () => {
    const { page, fake } = s.current;
    fake.script("register_shortcut", { error: { kind: "string", message: "The shortcut is taken" } });
    await record(s.current);
    await page.getByRole("button", { name: "Continue" }).click();
    await expect.poll(() => page.getByRole("alert").textContent()).toBe("Couldn’t set this shortcut. Try a different key combination.");
    expect(await stored(s.current, "shortcut")).toBeNull();
    expect(s.current.logs.some((l) => l.startsWith("Failed to register shortcut:"))).toBe(true);
  });

  it("skipping stores the flag, and a reload resumes at the system step", async () => {
    const { page } = s.current;
    await open(s.current);
    await page.getByRole("button", { name: "Skip for now" }).click();
    await expect.poll(() => heading(s.current).textContent()).toBe("Set up your desktop");
    expect(await stored(s.current, "tandrill.shortcutSetupSkipped")).toBe("true");
    await page.reload();
    await page.waitForSelector("[data-setup-screen]");
    await expect.poll(() => heading(s.current).textContent()).toBe("Set up your desktop");
  });
});

describe("the system step", () => {
  const s = useSession({
    storage: { "tandrill.entry": json("local"), "tandrill.desktopOnboarding": json("account-complete"), "tandrill.shortcutSetupSkipped": "true" },
  });

  it("starts with auto paste ready; turning on login stores it, the hook pushes it, and leaving stores the state", async () => {
    const { page } = s.current;
    await open(s.current);
    expect(await heading(s.current).textContent()).toBe("Set up your desktop");
    expect(await page.getByRole("status", { name: "Auto paste: Ready" }).count()).toBe(1);
    const footer = page.locator("footer button");
    expect(await footer.textContent()).toBe("Skip for now");
    await expect.poll(() => argsOf(s.current, "set_auto_start")).toEqual([{ value: false }]);

    await page.getByRole("button", { name: "Open at login: Turn on" }).click();
    await expect.poll(() => stored(s.current, "auto_start")).toBe("true");
    await expect.poll(() => argsOf(s.current, "set_auto_start").at(-1)).toEqual({ value: true });
    expect(await page.getByRole("status", { name: "Open at login: Ready" }).count()).toBe(1);
    expect(await footer.textContent()).toBe("Continue");
    await footer.click();
    await expect.poll(() => stored(s.current, "tandrill.desktopOnboarding")).toBe(json("system-complete"));
    await expect.poll(() => heading(s.current).textContent()).toBe("Turn on AI");
  });
});

const AT_AI = { "tandrill.entry": json("local"), "tandrill.desktopOnboarding": json("system-complete"), shortcut: json("CONTROL+SHIFT+V") };

describe("the AI step", () => {
  const s = useSession({ storage: AT_AI });

  it("allowing enrols this installation and grants consent", async () => {
    const { page, fake } = s.current;
    fake.script("set_device_ai_token", { value: null });
    await open(s.current);
    expect(await page.getByRole("listitem").allTextContents()).toEqual(["Rephrase", "Translate", "Extract text", "Describe image"]);
    expect(await page.getByText("AI sends the items you use it on to OpenAI.", { exact: false }).count()).toBe(1);
    await page.getByRole("button", { name: "Allow AI features" }).click();
    await expect.poll(() => heading(s.current).textContent()).toBe("AI is on");
    expect(await page.getByRole("status").filter({ hasText: "AI features are on." }).count()).toBe(1);
    // The update notice's status request is not part of the AI step.
    const aiRequests = (await fakeServiceLog()).filter((r) => r.route !== "desktop/update-status");
    expect(aiRequests.map((r) => `${r.method} ${r.route}`)).toEqual(["POST device-ai/enrollment", "GET device-ai/consent", "POST device-ai/consent"]);
    await page.getByRole("button", { name: "Continue" }).click();
    await expect.poll(() => stored(s.current, "tandrill.desktopOnboarding")).toBe(json("ai-complete"));
  });

  it("with the service unreachable it offers a retry, and skipping still moves on", async () => {
    const { page, fake } = s.current;
    fake.script("get_device_ai_token", { value: "device-token-unknown" });
    await page.route(`${FAKE_SERVICE}/**`, (route) => route.abort());
    await open(s.current);
    await expect.poll(() => page.getByRole("alert").textContent()).toBe("Couldn’t reach Tandrill. Check your connection, then retry.");
    const retry = page.getByRole("button", { name: "Retry" });
    expect(await retry.isEnabled()).toBe(true);
    await retry.click();
    await expect.poll(() => page.getByRole("alert").textContent()).toBe("Couldn’t reach Tandrill. Check your connection, then retry.");
    await page.getByRole("button", { name: "Skip for now" }).click();
    await expect.poll(() => stored(s.current, "tandrill.desktopOnboarding")).toBe(json("ai-complete"));
    expect(await heading(s.current).textContent()).toBe("Make a collection");
  });
});

const AT_COLLECTIONS = { ...AT_AI, "tandrill.desktopOnboarding": json("ai-complete") };

describe("the collections step", () => {
  const s = useSession({ storage: AT_COLLECTIONS });
  const field = (s: Session) => s.page.getByLabel("Name", { exact: true });
  const iconButton = (s: Session) => s.page.locator("button[aria-label^='Choose icon:']");

  it("a preset fills the field; creating it names the heading, announces it and hides the preset; leaving completes setup", async () => {
    const { page, fake } = s.current;
    await open(s.current);
    const presets = page.locator("[data-presets] button");
    expect(await presets.allTextContents()).toEqual(["Work", "Ideas", "References"]);
    await presets.first().click();
    expect(await field(s.current).inputValue()).toBe("Work");
    expect(await iconButton(s.current).getAttribute("aria-label")).toBe("Choose icon: Briefcase");
    expect(await page.locator("footer button").textContent()).toBe("Skip for now");

    await page.getByRole("button", { name: "Create collection" }).click();
    await expect.poll(() => heading(s.current).textContent()).toBe("Work is ready");
    expect(await page.locator("[data-announcement]").textContent()).toBe("Collection created: Work");
    expect(await presets.allTextContents()).toEqual(["Ideas", "References"]);
    expect(fake.items.collections).toMatchObject([{ name: "Work", icon: "briefcase", color: "blue" }]);
    expect(await field(s.current).inputValue()).toBe("");

    await page.locator("footer button", { hasText: "Continue" }).click();
    await expect.poll(() => stored(s.current, "tandrill.desktopOnboarding")).toBe(json("complete"));
    await expect.poll(() => heading(s.current).textContent()).toBe("You’re all set!");
  });

  it("a failed create shows its text and keeps the list", async () => {
    const { page, fake } = s.current;
    await open(s.current);
    await field(s.current).fill("Ideas");
    await page.getByRole("button", { name: "Create collection" }).click();
    await expect.poll(() => heading(s.current).textContent()).toBe("Ideas is ready");
    fake.script("items_create_collection", { error: { kind: "items", status: 500, message: "disk full" } });
    await field(s.current).fill("Recipes");
    await page.getByRole("button", { name: "Create collection" }).click();
    await expect.poll(() => page.getByRole("alert").textContent()).toBe("Could not add the collection. Try again.");
    expect(await page.locator("[data-created-collections] li").allTextContents()).toEqual(["Ideas×"]);
  });

  it("asks for an icon 450 ms after the last key, and takes only a reply of collection icons and colours", async () => {
    const { page } = s.current;
    await grantedDevice(s.current);
    await page.clock.install();
    await open(s.current);
    await pauseClock(s.current);
    await scriptFakeService("device-ai/actions/collection-appearance", [
      { status: 200, body: { icon: "rocket", color: "blue" } },
      { status: 200, body: { icon: "heart", color: "red" } },
    ]);
    await field(s.current).pressSequentially("Recipes");
    await page.clock.runFor(449);
    expect(await appearanceRequests()).toEqual([]);
    await page.clock.runFor(2);
    await expect.poll(async () => (await appearanceRequests()).map((r) => r.body)).toEqual([{ name: "Recipes" }]);
    await page.clock.runFor(100);
    expect(await iconButton(s.current).getAttribute("aria-label")).toBe("Choose icon: Folder");

    await field(s.current).pressSequentially("!");
    await page.clock.runFor(451);
    await expect.poll(() => iconButton(s.current).getAttribute("aria-label")).toBe("Choose icon: Heart");
    expect((await appearanceRequests()).map((r) => r.body)).toEqual([{ name: "Recipes" }, { name: "Recipes!" }]);
  });

  it("asks nothing offline, nor once an appearance was picked by hand", async () => {
    const { page, context } = s.current;
    await grantedDevice(s.current);
    // Offline, a request would fail before the service saw it: watch what the page tries.
    const tried: string[] = [];
    page.on("request", (r) => void (r.url().includes("collection-appearance") && tried.push(r.url())));
    await page.clock.install();
    await open(s.current);
    await pauseClock(s.current);
    await context.setOffline(true);
    await field(s.current).pressSequentially("Recipes");
    await page.clock.runFor(1_000);
    await context.setOffline(false);

    await page.getByRole("radio", { name: "Red" }).click();
    await field(s.current).fill("Reading list");
    await page.clock.runFor(1_000);
    // Typing again after a pick still asks nothing.
    await field(s.current).pressSequentially("s");
    await page.clock.runFor(1_000);
    expect(tried).toEqual([]);
    expect(await appearanceRequests()).toEqual([]);
    expect(await page.getByRole("radio", { name: "Red" }).getAttribute("aria-checked")).toBe("true");
  });
});

describe("the closing screen", () => {
  const s = useSession(() => ({
    storage: { "tandrill.entry": json("local"), "tandrill.desktopOnboarding": json("complete"), shortcut: json("CONTROL+SHIFT+V") },
  }));

  it("shows the stored shortcut as key caps; Done goes to the history and hides the window", async () => {
    const { page, fake } = s.current;
    fake.script("hide_window", { value: null });
    await page.goto(`${origin()}/index.html#/welcome`);
    await expect.poll(() => heading(s.current).textContent()).toBe("You’re all set!");
    expect(await page.getByRole("img", { name: "Setup complete" }).locator("[data-lit]").count()).toBe(5);
    expect(await page.locator("[data-recall] .sr-only").textContent()).toBe("Bring it back anytime with ⌃ Ctrl + ⇧ Shift + V");
    expect(await page.locator("[data-recall] kbd").allTextContents()).toEqual(["⌃ Ctrl", "⇧ Shift", "V"]);
    const done = page.getByRole("button", { name: "Done" });
    await expect.poll(() => done.evaluate((el) => el === document.activeElement)).toBe(true);
    await done.click();
    await expect.poll(() => hashPath(s.current)).toBe("#/");
    await expect.poll(() => fake.callsOf("hide_window").length).toBe(1);
  });
});

describe("the closing screen after a skipped shortcut", () => {
  const s = useSession({
    preset: freshDesktop,
    storage: { "tandrill.entry": json("local"), "tandrill.desktopOnboarding": json("complete"), "tandrill.shortcutSetupSkipped": "true" },
  });

  it("points to the tray, and Done leaves the window shown", async () => {
    const { page, fake } = s.current;
    await page.goto(`${origin()}/index.html#/welcome`);
    await expect.poll(() => heading(s.current).textContent()).toBe("You’re all set!");
    expect(await page.getByText("Bring it back anytime from the Tandrill icon in the system tray or your app list.").count()).toBe(1);
    await page.getByRole("button", { name: "Done" }).click();
    await expect.poll(() => hashPath(s.current)).toBe("#/");
    await page.waitForSelector('[data-route="history"]', { state: "attached" });
    expect(fake.callsOf("hide_window")).toEqual([]);
  });
});
