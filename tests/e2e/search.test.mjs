// Searching the history in the real program: the search field narrows the
// feed through the real store's ranked search, and Escape brings it all back.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";

import { Driver, enterApp, invokeFromPage, newId } from "./webdriver.mjs";

const program = process.env.TANDRILL_PROGRAM;

let driver;
before(async () => {
  assert.ok(program, "TANDRILL_PROGRAM names the program");
  process.env.TANDRILL_DATA_DIR = path.join(process.env.HOME, "search-data");
  driver = await Driver.start();
  await driver.newSession(program, ["--automation"]);
  await enterApp(driver);
  await driver.run(`
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(e.violatedDirective + " " + e.blockedURI));`);
});
after(async () => driver && (await driver.stop()));

const shownTexts = () =>
  driver.run(`return [...document.querySelectorAll("[role=feed] article")].map((a) => a.getAttribute("data-item-id"));`);

async function waitFor(read, expected) {
  let last;
  for (let i = 0; i < 400; i++) {
    last = await read();
    try {
      assert.deepEqual(last, expected);
      return;
    } catch {}
    await new Promise((ok) => setTimeout(ok, 25));
  }
  assert.deepEqual(last, expected);
}

// Keys go through WebDriver, as a user's would.
async function typeInto(selector, text) {
  const element = await driver.request("POST", `/session/${driver.session}/element`, { using: "css selector", value: selector });
  const id = Object.values(element)[0];
  await driver.request("POST", `/session/${driver.session}/element/${id}/value`, { text });
}

test("a word held by two of five copies narrows the feed to them, and Escape brings back all five", async () => {
  const texts = ["zebra crossing notes", "grocery list", "the zebra stripes", "meeting agenda", "travel plans"];
  const ids = [];
  for (const text of texts) {
    const id = newId();
    ids.push(id);
    await invokeFromPage(driver, "items_create", { item: { id, source: "manual", text } });
  }
  const newestFirst = [...ids].reverse();
  await waitFor(async () => (await shownTexts()).sort(), [...newestFirst].sort());

  await typeInto("[data-history-search]", "zebra");
  await waitFor(async () => (await shownTexts()).sort(), [ids[0], ids[2]].sort());

  await typeInto("[data-history-search]", "\uE00C");
  await waitFor(async () => (await shownTexts()).sort(), [...newestFirst].sort());
  assert.equal(await driver.run(`return document.querySelector("[data-history-search]").value;`), "");
  assert.deepEqual(await driver.run(`return window.__violations;`), []);
});
