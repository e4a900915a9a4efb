// Browser sign-in in the real program, as a user takes it: from the sign-in
// screen opened from Settings, the program's opener launches the system
// browser (tests/support/fake-browser.mjs, headless Chromium), which goes
// through the fake service's sign-in page and its redirect to the program's
// loopback listener. The program then exchanges the code, collects the account
// key the browser delivered, stores both secrets in the keyring and shows the
// account in Settings.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { addFakeAccount, chooseFakeSignIn, fakeServiceLog, lastFakeToken, resetFakeService } from "../fake-service/control.mjs";
import { startCapturingProgram, stopOwners, until, xclip } from "./clipboard.mjs";
import { installUrlHandler, openedUrls } from "./url-handler.mjs";
import { invokeFromPage } from "./webdriver.mjs";

const home = process.env.HOME;
const USER = "e2e-sign-in-user";
const EMAIL = "sign-in@example.test";

let driver;
let account;
const page = (body, ...args) => driver.run(body, ...args);
const secret = (name) => {
  const r = spawnSync("secret-tool", ["lookup", "service", "app.tandrill.desktop", "username", name], { encoding: "utf8" });
  return r.status === 0 ? r.stdout : null;
};
const buttonXPath = (name) => `//button[normalize-space()=${JSON.stringify(name)}]`;

// Clicks as the user does, through WebDriver's input, once nothing lies over the button.
async function click(name) {
  const xpath = buttonXPath(name);
  await until(`"${name}" to show uncovered`, () =>
    page(
      `const el = document.evaluate(args[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
       if (!el || el.disabled) return false;
       el.scrollIntoView({ block: "nearest" });
       const r = el.getBoundingClientRect();
       const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
       return !!top && el.contains(top);`,
      xpath,
    ),
  );
  const found = await driver.request("POST", `/session/${driver.session}/element`, { using: "xpath", value: xpath });
  await driver.request("POST", `/session/${driver.session}/element/${Object.values(found)[0]}/click`, {});
}

before(async () => {
  installUrlHandler({ browser: true });
  await resetFakeService();
  account = await addFakeAccount(USER, EMAIL);
  await chooseFakeSignIn(USER);
  driver = await startCapturingProgram("tandrill-data");
  await page(`
    window.__consoleLines = [];
    for (const level of ["error", "warn"]) {
      const original = console[level];
      console[level] = (...a) => { window.__consoleLines.push(level + " " + a.map(String).join(" ")); original(...a); };
    }`);
});
after(async () => {
  stopOwners();
  await driver?.stop().catch(() => {});
});

test("signing in from Settings stores both secrets and shows the account", async () => {
  const marker = `before sign-in ${process.pid}`;
  const file = path.join(home, "marker");
  fs.writeFileSync(file, marker);
  xclip("text/plain", file);
  await until("the copy", async () => (await invokeFromPage(driver, "items_get_page", { request: {}, filter: {} })).items.some((i) => i.text === marker));

  await page(`location.hash = "#/sign-in?return=/settings";`);
  await click("Sign in with browser");
  await until("the browser to reach the success page", () => openedUrls().some((l) => l === "reached" || l === "timeout"), 90000);
  assert.deepEqual(openedUrls(), ["http://localhost:3002/app-auth", "reached"]);

  await until("Settings with the account", () =>
    page(`return location.hash === "#/settings" && document.querySelector("[data-account-email]")?.textContent === args[0];`, EMAIL),
  60000);
  const token = await lastFakeToken();
  assert.ok(token, "the fake issued a token");
  assert.equal(secret("session_token"), token);
  assert.deepEqual(JSON.parse(secret("account_key")), { userId: USER, ak: account.accountKey });
  // The entry choice stayed through the sign-in, and became "account" once signed in.
  assert.equal(await page(`return localStorage.getItem("tandrill.entry");`), JSON.stringify("account"));

  const log = await fakeServiceLog();
  const exchange = log.find((r) => r.route === "auth/native/token");
  assert.ok(exchange, "the code was exchanged");
  assert.equal(log.filter((r) => r.route === "auth/native/token").length, 1);
  const lookups = log.filter((r) => r.route === "auth/get-session");
  assert.ok(lookups.length > 0 && lookups.every((r) => r.cookie === null), "session reads carry no cookies");

  // No secret reaches the console or local storage.
  const secrets = [token, account.accountKey, exchange.body.code, exchange.body.code_verifier];
  const lines = await page(`return window.__consoleLines;`);
  for (const s of secrets) assert.ok(!lines.some((l) => l.includes(s)), "a secret in a console line");
  const storage = await page(`return JSON.stringify(Object.entries(localStorage)) + JSON.stringify(Object.entries(sessionStorage));`);
  for (const s of secrets) assert.ok(!storage.includes(s), "a secret in the page's storage");
  assert.ok(!storage.includes("session_token"));
});
