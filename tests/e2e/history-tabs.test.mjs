// Collection tabs and tags in the real program against its real store:
// creating a collection from the panel scopes the feed to it, and a tag
// added through the dialog shows on its card and in the Tags view.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";

import { Driver, enterApp, invokeFromPage, newId } from "./webdriver.mjs";

const program = process.env.TANDRILL_PROGRAM;
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

let driver;
const invoke = (cmd, args) => invokeFromPage(driver, cmd, args);

async function until(what, probe) {
  for (let i = 0; ; i++) {
    const value = await probe().catch(() => undefined);
    if (value) return value;
    if (i > 400) throw new Error(`timed out waiting for ${what}`);
    await new Promise((ok) => setTimeout(ok, 50));
  }
}

// Real clicks and keystrokes through WebDriver, on the first element a selector finds.
async function find(css) {
  return until(css, async () => (await driver.request("POST", `/session/${driver.session}/element`, { using: "css selector", value: css }))[ELEMENT]);
}
// A click lands on the element only once, scrolled into view as the driver
// would scroll it, nothing covers its centre: a panel or dialog that is still
// opening can lie over it for a moment.
const click = async (css) => {
  const element = await find(css);
  await until(`${css} uncovered`, () =>
    driver.run(
      `const el = document.querySelector(args[0]); if (!el) return false;
       el.scrollIntoView({ block: "nearest", inline: "nearest" });
       const r = el.getBoundingClientRect();
       const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
       return !!hit && (hit === el || el.contains(hit));`,
      css,
    ),
  );
  return driver.request("POST", `/session/${driver.session}/element/${element}/click`, {});
};
const type = async (css, text) => driver.request("POST", `/session/${driver.session}/element/${await find(css)}/value`, { text });

const shownTexts = () =>
  driver.run(`return [...document.querySelectorAll("[role=feed] article[data-item-id]")].map((a) => a.getAttribute("data-item-id"));`);
const selectedTab = () => driver.run(`return document.querySelector('[role=tab][aria-selected="true"]')?.textContent ?? null;`);

const ids = Array.from({ length: 5 }, () => newId());
const texts = ["apple pie", "banana bread", "apple tart", "cherry jam", "date loaf"];

before(async () => {
  assert.ok(program, "TANDRILL_PROGRAM names the program");
  process.env.TANDRILL_DATA_DIR = path.join(process.env.HOME, "history-tabs-data");
  driver = await Driver.start();
  await driver.newSession(program, ["--automation"]);
  await enterApp(driver);
  await driver.run(`
    window.violations = [];
    document.addEventListener("securitypolicyviolation", (e) => window.violations.push(e.violatedDirective + " " + e.blockedURI));`);
  for (const [i, id] of ids.entries()) await invoke("items_create", { item: { id, source: "manual", text: texts[i], contentType: "text", subType: null } });
  await until("five cards", async () => (await shownTexts()).length === 5);
});
after(async () => driver && (await driver.stop()));

test("creating Work from the panel adds its tab and scopes the empty feed to it", async () => {
  await click('button[aria-label="New collection"]');
  await type('[data-panel=create] input[placeholder="e.g. Project ideas"]', "Work");
  await click("[data-panel=create] button[type=submit]");
  await until("the Work tab selected", async () => (await selectedTab())?.includes("Work"));
  await until("an empty feed", async () => (await shownTexts()).length === 0);
  const collections = await invoke("items_list_collections", {});
  assert.deepEqual(
    collections.map((c) => [c.name, c.color, c.icon, c.visibility]),
    [["Work", "blue", "folder", "private"]],
  );
});

test("a tag added through the dialog shows on its card, and the Tags view narrows the feed to it", async () => {
  await click('[role=tab][data-collection-id="default"]');
  await until("five cards", async () => (await shownTexts()).length === 5);
  const target = ids[1];
  await click(`article[data-item-id="${target}"] button[aria-label="Add new tag"]`);
  await type("dialog#new-tag-dialog input", "alpha");
  await click('dialog#new-tag-dialog button[type=submit]');
  await until("the chip on the card", () => driver.run(`return !!document.querySelector(args[0]);`, `article[data-item-id="${target}"] [data-tag="alpha"]`));
  assert.equal(await driver.run(`return document.querySelector("dialog#new-tag-dialog")?.open ?? false;`), false);

  await click("[data-filter-button]");
  await click('[data-menu-row="tags"]');
  const option = '[data-picker-view="tags"] [data-option="alpha"]';
  await find(option);
  assert.match(await driver.run(`return document.querySelector(args[0]).textContent;`, option), /alpha\s*1$/);
  await click(option);
  await until("only the tagged copy", async () => JSON.stringify(await shownTexts()) === JSON.stringify([target]));
});

test("no policy violation was reported during the steps", async () => {
  assert.deepEqual(await driver.run(`return window.violations;`), []);
});
