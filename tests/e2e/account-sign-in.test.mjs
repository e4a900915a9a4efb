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
import { Driver, invokeFromPage } from "./webdriver.mjs";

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

const recordConsole = () =>
  page(`
    window.__consoleLines = [];
    for (const level of ["error", "warn"]) {
      const original = console[level];
      console[level] = (...a) => { window.__consoleLines.push(level + " " + a.map(String).join(" ")); original(...a); };
    }`);

before(async () => {
  installUrlHandler({ browser: true });
  await resetFakeService();
  account = await addFakeAccount(USER, EMAIL);
  await chooseFakeSignIn(USER);
});
after(async () => {
  stopOwners();
  await driver?.stop().catch(() => {});
});

test("from a fresh start, the account step's browser sign-in moves setup on to the shortcut step", async () => {
  process.env.TANDRILL_DATA_DIR = path.join(home, "tandrill-fresh");
  driver = await Driver.start();
  await driver.newSession(process.env.TANDRILL_PROGRAM, ["--automation"]);
  await until("setup", () => page(`return location.hash === "#/welcome" && !!document.getElementById("setup-step-title");`), 60000);
  await recordConsole();
  await click("Sign in with browser");
  await until("the browser to reach the success page", () => openedUrls().some((l) => l === "reached" || l === "timeout"), 90000);
  assert.deepEqual(openedUrls(), ["http://localhost:3002/app-auth", "reached"]);
  await until("the shortcut step", () => page(`return document.getElementById("setup-step-title")?.textContent === "Choose a shortcut";`), 60000);
  assert.equal(await page(`return localStorage.getItem("tandrill.entry");`), JSON.stringify("account"));
  assert.equal(await page(`return localStorage.getItem("tandrill.desktopOnboarding");`), JSON.stringify("account-complete"));
  await until("capture on", async () => (await invokeFromPage(driver, "get_clipboard_settings_status", {})).clipboardIntegrationEnabled === true);
  assert.equal(secret("session_token"), await lastFakeToken());

  // Signed out again for the next road: the program ends, and the keyring forgets both secrets.
  await driver.stop();
  driver = undefined;
  for (const name of ["session_token", "account_key"])
    spawnSync("secret-tool", ["clear", "service", "app.tandrill.desktop", "username", name]);
  fs.rmSync(path.join(home, "opened-urls"), { force: true });
});

test("signing in from Settings stores both secrets and shows the account", async () => {
  driver = await startCapturingProgram("tandrill-data");
  await recordConsole();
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
  const exchanges = log.filter((r) => r.route === "auth/native/token");
  const exchange = exchanges.at(-1);
  assert.ok(exchange, "the code was exchanged");
  // Each road's code was exchanged once.
  assert.equal(exchanges.length, 2);
  assert.notEqual(exchanges[0].body.code, exchanges[1].body.code);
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
