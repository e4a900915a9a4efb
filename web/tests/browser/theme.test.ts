// The start-up script paints the stored theme before the main module runs.
import { describe, expect, it } from "vitest";
import { origin, useSession } from "./harness";

const s = useSession();

/** Loads index.html while the main module is held, and reads the theme it painted. */
async function paintedTheme(setup: string) {
  const { page, context } = s.current;
  await context.addInitScript(setup);
  let release!: () => void;
  const held = new Promise<void>((ok) => (release = ok));
  await page.route(/\/assets\/main-[^/]+\.js$/, async (route) => {
    await held;
    await route.continue().catch(() => undefined);
  });
  await page.goto(`${origin()}/index.html`, { waitUntil: "commit" });
  await page.waitForFunction(() => document.documentElement.hasAttribute("data-theme"));
  const theme = await page.evaluate(() => {
    const root = document.documentElement;
    return {
      className: root.className,
      dataTheme: root.dataset.theme,
      colorScheme: root.style.colorScheme,
      rootEmpty: document.getElementById("root")?.childElementCount === 0,
    };
  });
  release();
  return theme;
}

const dark = { className: "dark", dataTheme: "dark", colorScheme: "dark", rootEmpty: true };
const light = { className: "light", dataTheme: "light", colorScheme: "light", rootEmpty: true };

describe("theme start-up script (light system preference)", () => {
  it.each([
    ['a stored "1"', `localStorage.setItem("theme", "1")`, dark],
    ['a stored "0"', `localStorage.setItem("theme", "0")`, light],
    ['a stored "x"', `localStorage.setItem("theme", "x")`, light],
    ["a storage that throws", `Storage.prototype.getItem = () => { throw new Error("denied"); }`, light],
    ["a throwing matchMedia", `window.matchMedia = () => { throw new Error("no media"); }`, dark],
  ])("%s", async (_what, setup, expected) => {
    expect(await paintedTheme(setup)).toEqual(expected);
  });
});
