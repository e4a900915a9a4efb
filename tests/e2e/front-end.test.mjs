// The front end inside the real program: the embedded main page boots, paints
// its theme and font, and loads a lazy route over the custom scheme.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { Driver } from "./webdriver.mjs";

const program = process.env.TANDRILL_PROGRAM;

let driver;
before(async () => {
  assert.ok(program, "TANDRILL_PROGRAM names the program");
  driver = await Driver.start();
  await driver.newSession(program, ["--automation"]);
  await driver.run(`
    while (!document.getElementById("root")?.firstElementChild) await new Promise((ok) => setTimeout(ok, 20));`);
});
after(async () => driver && (await driver.stop()));

test("index.html from the embedded table boots with its title, theme and content", async () => {
  const page = await driver.run(`return {
    href: location.href.split("#")[0],
    title: document.title,
    rootChildren: document.getElementById("root").childElementCount,
    theme: ["dark", "light"].filter((c) => document.documentElement.classList.contains(c)),
    dataTheme: document.documentElement.dataset.theme,
  };`);
  assert.equal(page.href, "tandrill://localhost/index.html");
  assert.equal(page.title, "Tandrill");
  assert.ok(page.rootChildren > 0);
  assert.equal(page.theme.length, 1);
  assert.equal(page.dataTheme, page.theme[0]);
});

test("the Geist Sans face has loaded", async () => {
  const loaded = await driver.run(`
    await document.fonts.ready;
    await document.fonts.load('16px "Geist Sans"');
    return [...document.fonts].some((f) => f.family.replaceAll('"', "") === "Geist Sans" && f.status === "loaded");`);
  assert.equal(loaded, true);
});

test("#/settings loads its lazy chunk over the custom scheme", async () => {
  // An entered user with a shortcut is past setup, so every route renders.
  await driver.run(`
    localStorage.setItem("tandrill.entry", JSON.stringify("local"));
    localStorage.setItem("shortcut", JSON.stringify("CONTROL+SHIFT+V"));
    localStorage.removeItem("tandrill.desktopOnboarding");
    history.replaceState(null, "", "#/");
    setTimeout(() => location.reload(), 0);`);
  for (;;) {
    const ready = await driver.run(`return !!document.querySelector('[data-route="history"]');`).catch(() => false);
    if (ready) break;
    await new Promise((ok) => setTimeout(ok, 50));
  }
  const result = await driver.run(`
    location.hash = "#/settings";
    for (let i = 0; i < 250 && !document.querySelector('[data-route="settings"]'); i++)
      await new Promise((ok) => setTimeout(ok, 20));
    return { shown: !!document.querySelector('[data-route="settings"]'), origin: location.href.split("#")[0] };`);
  assert.equal(result.shown, true, "the settings route's component, which only its lazy chunk holds, rendered");
  assert.equal(result.origin, "tandrill://localhost/index.html");
});
