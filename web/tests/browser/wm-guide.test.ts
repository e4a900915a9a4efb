// The window-manager guide in Chromium over the fake host: the chooser, each
// manager's steps, the navigation and the copy buttons.
import { describe, expect, it } from "vitest";
import { freshDesktop, type FreshDesktop } from "../fake-host/core";
import { origin, pauseClock, useSession, type Session } from "./harness";

const ENTERED = { "tandrill.entry": '"local"', shortcut: '"CONTROL+SHIFT+V"' };

const withIds = (bundleId: unknown, appName: unknown) => (): FreshDesktop => {
  const d = freshDesktop();
  d.scripts["plugin:app|identifier"] = { value: bundleId };
  d.scripts["plugin:app|name"] = { value: appName };
  return d;
};
const unreadable = (): FreshDesktop => {
  const d = freshDesktop();
  d.scripts["plugin:app|identifier"] = { error: { kind: "string", message: "no identifier" } };
  d.scripts["plugin:app|name"] = { value: "Tandrill" };
  return d;
};

async function open(s: Session, search = "") {
  await s.page.goto(`${origin()}/index.html#/window-manager${search}`);
  await s.page.locator("[data-wm-view]").waitFor();
}
const hash = (s: Session) => s.page.evaluate(() => location.hash);
const focusedText = (s: Session) => s.page.evaluate(() => document.activeElement?.textContent ?? null);
const stepTexts = (s: Session) => s.page.locator("[data-wm-step] code").allTextContents();
const instructions = (s: Session) => s.page.locator("[data-wm-step] p").allTextContents();
const historyLength = (s: Session) => s.page.evaluate(() => history.length);

const CHOOSER = "Set up your window manager yourself";
const UNAVAILABLE = "Tandrill couldn't write the steps for this window manager from its app details. Restart Tandrill and try again.";
const CONFIG = "Add these lines to your window manager config file.";
const RUN = "Run this command.";
const PLACEHOLDER = " Replace the placeholder with the value from the command's output.";
const AERO_PATH = "your AeroSpace config (usually ~/.aerospace.toml)";

describe("with the program's identifiers", () => {
  const s = useSession({ preset: withIds("app.tandrill.desktop", "Tandrill"), storage: ENTERED });

  it("an unknown manager shows the chooser without the alert, its heading focused; Back replaces it with Settings", async () => {
    const { page } = s.current;
    await open(s.current, "?manager=bogus");
    await expect.poll(() => focusedText(s.current)).toBe(CHOOSER);
    expect(await page.getByRole("alert").count()).toBe(0);
    expect(await page.getByRole("button", { name: /^Set up for / }).allTextContents()).toEqual([
      "Set up for AeroSpace",
      "Set up for yabai",
      "Set up for i3",
      "Set up for sway",
      "Set up for Hyprland",
      "Set up for GlazeWM",
      "Set up for komorebi",
    ]);
    const before = await historyLength(s.current);
    await page.getByRole("button", { name: "Back" }).click();
    await expect.poll(() => hash(s.current)).toBe("#/settings");
    expect(await historyLength(s.current)).toBe(before);
  });

  it("arrival shows the window; choosing a manager pushes its guide, whose Back replaces it with the chooser", async () => {
    const { page, fake } = s.current;
    await open(s.current);
    await expect.poll(() => fake.calls.map((c) => c.cmd).filter((c) => c.startsWith("plugin:window|"))).toEqual([
      "plugin:window|is_visible",
      "plugin:window|show",
      "plugin:window|set_always_on_top",
    ]);
    // The two identifiers are asked before either answer is needed.
    expect(fake.calls.map((c) => c.cmd).filter((c) => c === "plugin:app|identifier" || c === "plugin:app|name").sort()).toEqual([
      "plugin:app|identifier",
      "plugin:app|name",
    ]);
    const before = await historyLength(s.current);
    await page.getByRole("button", { name: "Set up for sway" }).click();
    await expect.poll(() => hash(s.current)).toBe("#/window-manager?manager=sway");
    await expect.poll(() => focusedText(s.current)).toBe("Set up sway yourself.");
    expect(await historyLength(s.current)).toBe(before + 1);
    await page.getByRole("button", { name: "Back" }).click();
    await expect.poll(() => hash(s.current)).toBe("#/window-manager");
    await expect.poll(() => focusedText(s.current)).toBe(CHOOSER);
    expect(await historyLength(s.current)).toBe(before + 1);
  });

  it.each([
    [
      "i3",
      [`1${RUN}`, `2${CONFIG}${PLACEHOLDER}`, `3${RUN}`],
      ["xprop WM_CLASS", 'for_window [class="^<window-class>$"] floating enable, sticky enable', "i3-msg reload"],
      /^Run xprop and click Tandrill/,
    ],
    [
      "sway",
      [`1${RUN}`, `2${CONFIG}${PLACEHOLDER}`, `3${CONFIG}`, `4${RUN}`],
      ["swaymsg -t get_tree", 'for_window [app_id="^<app-id>$"] floating enable, sticky enable', "bindsym $mod+Shift+v exec tandrill-desktop --toggle", "swaymsg reload"],
      /^Find Tandrill's app_id in the tree output\./,
    ],
    [
      "hyprland",
      [`1${RUN}`, `2${CONFIG}${PLACEHOLDER}`, `3${CONFIG}${PLACEHOLDER}`, `4${CONFIG}${PLACEHOLDER}`, `5${CONFIG}`, `6${CONFIG}`, `7${RUN}`],
      null,
      /^These are alternatives, not consecutive edits/,
    ],
    ["glazewm", [`1${RUN}`, `2${CONFIG}${PLACEHOLDER}`, `3${CONFIG}${PLACEHOLDER}`, `4${RUN}`], null, /^Use the first YAML example for GlazeWM v3/],
    [
      "komorebi",
      [`1${RUN}`, `2Add this line inside the existing list in your window manager config file, before its closing bracket.${PLACEHOLDER}`],
      ["tasklist", '{ "kind": "Exe", "id": "<exe>", "matching_strategy": "Equals" }'],
      /^Find Tandrill's executable image name in tasklist/,
    ],
    [
      "aerospace",
      [`1Add these lines to ${AERO_PATH}.`, `2Add this line as the first item inside the existing list in ${AERO_PATH}.`, `3${RUN}`, `4${RUN}`],
      [
        "# Put this block before any other [[on-window-detected]] blocks.\n[[on-window-detected]]\nif.app-id = 'app.tandrill.desktop'\nrun = 'layout floating'",
        "{ if.app-id = 'app.tandrill.desktop', run = 'layout floating' },",
        "aerospace reload-config",
        "aerospace list-windows --all --format '%{app-bundle-id} | %{window-layout}'",
      ],
      /^Use only one of the two snippets, not both/,
    ],
    [
      "yabai",
      [`1${CONFIG}`, `2${RUN}`],
      ["yabai -m rule --add app='^Tandrill$' manage=off", "yabai -m rule --add 'app=^Tandrill$' manage=off"],
      /^This rule stops yabai from tiling Tandrill\./,
    ],
  ])("%s shows its steps, their instructions and its notes", async (manager, shown, texts, notes) => {
    const { page } = s.current;
    await open(s.current, `?manager=${manager}`);
    expect(await instructions(s.current)).toEqual(shown.map((line) => line.slice(1)));
    expect(await page.locator("[data-wm-step] .badge").allTextContents()).toEqual(shown.map((line) => line[0]));
    if (texts) expect(await stepTexts(s.current)).toEqual(texts);
    expect(await page.getByRole("region", { name: `Instructions for step ${shown.length}` }).count()).toBe(1);
    expect(await page.locator("[data-wm-notes]").textContent()).toMatch(notes);
    expect(await page.getByRole("alert").count()).toBe(0);
  });

  it("\"I've done this\" replaces the guide with Settings", async () => {
    const { page } = s.current;
    await open(s.current, "?manager=i3");
    await expect.poll(() => focusedText(s.current)).toBe("Set up i3 yourself.");
    const before = await historyLength(s.current);
    await page.getByRole("button", { name: "I've done this" }).click();
    await expect.poll(() => hash(s.current)).toBe("#/settings");
    expect(await historyLength(s.current)).toBe(before);
  });
});

describe("copying a step", () => {
  const s = useSession({ preset: withIds("app.tandrill.desktop", "Tandrill"), storage: ENTERED });

  it("writes the step's text, shows Copied next to it alone for 2,000 ms, and a second copy restarts the time", async () => {
    const { page, context } = s.current;
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: origin() });
    await page.clock.install();
    await open(s.current, "?manager=sway");
    await pauseClock(page);
    const status = (n: number) => page.locator(`[data-wm-step="${n}"] [data-copy-status]`).textContent();
    const statuses = () => page.locator("[data-copy-status]").allTextContents();
    await page.getByRole("button", { name: "Copy step 2" }).click();
    await expect.poll(() => status(2)).toBe("Copied");
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('for_window [app_id="^<app-id>$"] floating enable, sticky enable');
    expect(await statuses()).toEqual(["", "Copied", "", ""]);
    await page.clock.runFor(1_500);
    await page.getByRole("button", { name: "Copy step 2" }).click();
    await page.clock.runFor(1_000);
    // 2,500 ms after the first copy, 1,000 ms after the second.
    expect(await status(2)).toBe("Copied");
    await page.clock.runFor(1_000);
    await expect.poll(() => statuses()).toEqual(["", "", "", ""]);
  });

  it("a withheld permission shows the error next to that step alone", async () => {
    const { page } = s.current;
    // The document's permissions policy withholds clipboard writing from the page.
    await page.route(`${origin()}/index.html`, async (route) => {
      const response = await route.fetch();
      await route.fulfill({ response, headers: { ...response.headers(), "permissions-policy": "clipboard-write=()" } });
    });
    await open(s.current, "?manager=i3");
    await page.getByRole("button", { name: "Copy step 3" }).click();
    const failed = page.locator('[data-wm-step="3"] [data-copy-status]');
    await expect.poll(() => failed.textContent()).toBe("Couldn't copy. Select the text and copy it yourself.");
    expect(await failed.getAttribute("class")).toMatch(/\btext-error\b/);
    expect(await page.locator("[data-copy-status]").allTextContents()).toEqual(["", "", "Couldn't copy. Select the text and copy it yourself."]);
    expect(s.current.logs.some((line) => line.startsWith("Could not copy the step:"))).toBe(true);
  });
});

describe("with identifiers the steps cannot carry", () => {
  const s = useSession({ preset: withIds("bad/id", "Tandrill's"), storage: ENTERED });

  it("aerospace shows the chooser with the alert, its heading focused", async () => {
    const { page } = s.current;
    await open(s.current, "?manager=aerospace");
    await expect.poll(() => focusedText(s.current)).toBe(CHOOSER);
    expect(await page.getByRole("alert").textContent()).toBe(UNAVAILABLE);
  });

  it("yabai gives its placeholder steps", async () => {
    await open(s.current, "?manager=yabai");
    expect(await stepTexts(s.current)).toEqual(["yabai -m query --windows", "yabai -m rule --add app='^<app-name>$' manage=off"]);
    expect(await instructions(s.current)).toEqual([RUN, CONFIG + PLACEHOLDER]);
  });
});

describe("when the identifiers cannot be read", () => {
  const s = useSession({ preset: unreadable, storage: ENTERED });

  it("i3 keeps its steps, and yabai has none", async () => {
    const { page } = s.current;
    await open(s.current, "?manager=i3");
    expect(await stepTexts(s.current)).toEqual(["xprop WM_CLASS", 'for_window [class="^<window-class>$"] floating enable, sticky enable', "i3-msg reload"]);
    expect(s.current.logs.some((line) => line.startsWith("Could not read the app identifiers:"))).toBe(true);
    await page.goto(`${origin()}/index.html#/window-manager?manager=yabai`);
    await page.getByRole("alert").waitFor();
    expect(await page.getByRole("alert").textContent()).toBe(UNAVAILABLE);
  });
});
