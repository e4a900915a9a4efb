// The item action menu in the real program: its Copy puts an older copy's
// text back on the system clipboard, where another client reads it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { startCapturingProgram, stopOwners, until, xclip } from "./clipboard.mjs";
import { invokeFromPage } from "./webdriver.mjs";

const home = process.env.HOME;

let driver;
const invoke = (cmd, args) => invokeFromPage(driver, cmd, args);

before(async () => {
  driver = await startCapturingProgram("actions-data");
});
after(async () => {
  stopOwners();
  if (driver) await driver.stop();
});

const storedWithText = async (text) => (await invoke("items_get_page", { request: {}, filter: {} })).items.find((i) => i.text === text);

async function copyWithXclip(text) {
  const file = path.join(home, text.replaceAll(" ", "-"));
  fs.writeFileSync(file, text);
  xclip("text/plain", file);
  return until(`${text} stored`, () => storedWithText(text));
}

const readClipboard = () => {
  try {
    return execFileSync("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8", timeout: 5000 });
  } catch {
    return null;
  }
};

test("the menu's Copy writes an older copy's text back to the clipboard", async (t) => {
  const older = await copyWithXclip("menu copy source");
  await copyWithXclip("menu copy newer");
  await until("the newer text on the clipboard", () => readClipboard() === "menu copy newer");
  await until("the older copy's card", () =>
    driver.run(`return !!document.querySelector('article[data-item-id="${older.id}"]');`, older.id),
  );
  await driver.run(
    `const [id] = args;
     const card = document.querySelector('article[data-item-id="' + id + '"]');
     const box = card.getBoundingClientRect();
     card.querySelector(".card-content").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: box.left + 20, clientY: box.top + 20 }));`,
    older.id,
  );
  await until("the menu", () => driver.run(`return !!document.querySelector('[role="menu"][aria-label="Item actions"] [data-action="copy"]');`));
  await driver.run(`
    window.actionErrors = [];
    const error = console.error;
    console.error = (...a) => { window.actionErrors.push(a.map(String).join(" ")); error(...a); };
    document.querySelector('[role="menu"][aria-label="Item actions"] [data-action="copy"]').click();`);
  const outcome = await until("the older text back on the clipboard, or the copy's failure", async () => {
    if (readClipboard() === "menu copy source") return "written";
    const errors = await driver.run("return window.actionErrors;");
    return errors.length > 0 ? errors.join("; ") : false;
  });
  assert.deepEqual(await driver.run(`return window.violations;`), []);
  assert.equal(outcome, "written");
});
