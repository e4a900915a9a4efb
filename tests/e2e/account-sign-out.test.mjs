// Signing out in the real program while the service is down: a copy made
// offline, then "Sign Out". Both secrets go, the failed request is only
// logged, and the history and its sync state are empty afterwards.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { addFakeAccount, chooseFakeSignIn, resetFakeService } from "../fake-service/control.mjs";
import { click, secret, signInFromSettings } from "./account.mjs";
import { startCapturingProgram, stopOwners, until, xclip } from "./clipboard.mjs";
import { installUrlHandler } from "./url-handler.mjs";
import { alive, invokeFromPage, programProcesses } from "./webdriver.mjs";

const program = process.env.TANDRILL_PROGRAM;
const fakeState = process.env.TANDRILL_FAKE_SERVICE_STATE;
const fakeScript = path.join(process.env.TANDRILL_SUPPORT, "fake-service");
const home = process.env.HOME;
const USER = "e2e-sign-out-user";
const EMAIL = "sign-out@example.test";
const SYNC_KEYS = ["boundUserId", "pullCursor", "pushWatermark"];

let driver;
let stopped = false;
const page = (body, ...args) => driver.run(body, ...args);
const copies = async () => (await invokeFromPage(driver, "items_get_page", { request: {}, filter: {} })).items;
const fake = (cmd) => execFileSync(fakeScript, [cmd, fakeState], { stdio: "inherit" });

before(async () => {
  assert.ok(fakeState, "TANDRILL_FAKE_SERVICE_STATE names the fake service's state folder");
  installUrlHandler({ browser: true });
  await resetFakeService();
  await addFakeAccount(USER, EMAIL);
  await chooseFakeSignIn(USER);
  driver = await startCapturingProgram("tandrill-data");
});
after(async () => {
  stopOwners();
  await driver?.stop().catch(() => {});
  if (stopped) fake("start");
});

test("signing out with the service down still signs out and empties the history", async () => {
  await signInFromSettings(driver, EMAIL);
  await page(`
    window.__errorLines = [];
    const error = console.error;
    console.error = (...a) => { window.__errorLines.push(a.map(String).join(" ")); error(...a); };`);
  fake("stop");
  stopped = true;
  const marker = `offline copy ${process.pid}`;
  const file = path.join(home, "offline");
  fs.writeFileSync(file, marker);
  xclip("text/plain", file);
  await until("the offline copy", async () => (await copies()).some((i) => i.text === marker));

  await click(driver, "Sign Out");
  await until("the signed-out section", () => page(`return document.querySelector("[data-account-section]")?.dataset.accountSection === "signed-out";`), 60000);
  assert.equal(secret("session_token"), null);
  assert.equal(secret("account_key"), null);
  const errors = await page(`return window.__errorLines;`);
  assert.ok(errors.some((l) => l.startsWith("Error signing out:")), errors.join("\n"));
  await until("an empty history", async () => (await copies()).length === 0);
  for (const key of SYNC_KEYS) assert.equal(await invokeFromPage(driver, "items_sync_get_state", { key }), null, key);

  await driver.stop();
  driver = undefined;
  await until("the program to exit", () => programProcesses(program).filter(alive).length === 0, 60000);
  const db = path.join(process.env.TANDRILL_DATA_DIR, "tandrill.db");
  for (const table of ["items", "tags", "collections", "sync_state"]) {
    const r = spawnSync("sqlite3", [db, `SELECT COUNT(*) FROM ${table};`], { encoding: "utf8" });
    assert.equal(r.stdout.trim(), "0", `${table}: ${r.stdout}${r.stderr}`);
  }
});
