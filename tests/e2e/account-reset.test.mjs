// The local reset in the real program: signed in, with a marker copy, an
// image copy, a leftover drag-out file, an earlier account's rejected record
// and a stored shortcut, "Reset Tandrill" then "Reset" sign out at the
// service, release the shortcut, erase the history, the files and the page's
// storage, and start setup over at the account step. Afterwards the marker's
// bytes are in no file the program keeps.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { addFakeAccount, chooseFakeSignIn, fakeServiceLog, lastFakeToken, resetFakeService } from "../fake-service/control.mjs";
import { click, secret, signInFromSettings } from "./account.mjs";
import { startCapturingProgram, stopOwners, until, xclip } from "./clipboard.mjs";
import { png } from "./images.mjs";
import { installUrlHandler } from "./url-handler.mjs";
import { alive, invokeFromPage, programProcesses } from "./webdriver.mjs";

const program = process.env.TANDRILL_PROGRAM;
const grabClient = process.env.TANDRILL_GRAB_CLIENT;
const home = process.env.HOME;
const USER = "e2e-reset-user";
const EMAIL = "reset@example.test";
const appData = path.join(process.env.XDG_DATA_HOME, "app.tandrill.desktop");
const appCache = path.join(process.env.XDG_CACHE_HOME, "app.tandrill.desktop");
const marker = `QXresetMARKER${process.pid}zq`;

let driver;
const page = (body, ...args) => driver.run(body, ...args);
const copies = async () => (await invokeFromPage(driver, "items_get_page", { request: {}, filter: {} })).items;
const invoke = (cmd, args) => invokeFromPage(driver, cmd, args);

function filesUnder(dir) {
  const out = [];
  if (!fs.existsSync(dir)) return out;
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...filesUnder(p));
    else if (entry.isFile()) out.push(p);
  }
  return out;
}

before(async () => {
  assert.ok(grabClient, "TANDRILL_GRAB_CLIENT names the grab client");
  installUrlHandler({ browser: true });
  await resetFakeService();
  await addFakeAccount(USER, EMAIL);
  await chooseFakeSignIn(USER);
  driver = await startCapturingProgram("tandrill-data");
});
after(async () => {
  stopOwners();
  await driver?.stop().catch(() => {});
});

test("Reset Tandrill erases this device's data and settings and starts setup over", async () => {
  // The stored shortcut is registered at start.
  assert.equal(await page(`return localStorage.getItem("shortcut");`), JSON.stringify("CONTROL+SHIFT+V"));
  const text = path.join(home, "reset-text");
  fs.writeFileSync(text, marker);
  xclip("text/plain", text);
  await until("the marker copy", async () => (await copies()).some((i) => i.text === marker));
  const image = path.join(home, "reset-image.png");
  fs.writeFileSync(image, png(8, 8));
  xclip("image/png", image);
  await until("the image copy", async () => (await copies()).some((i) => typeof i.image === "string"));
  // A record of an earlier account, filed while it was bound.
  const [snapshot] = (await invoke("items_sync_changes_since", { after: null, limit: 1 })).items;
  await invoke("items_sync_set_state", { key: "boundUserId", value: "earlier-user" });
  await invoke("items_sync_record_rejected", { entries: [{ item: snapshot, reason: "invalid", recordedAt: Date.now() }] });
  await invoke("items_sync_set_state", { key: "boundUserId", value: null });
  fs.mkdirSync(path.join(appCache, "drag-out"), { recursive: true });
  fs.writeFileSync(path.join(appCache, "drag-out", "leftover.txt"), "left over");

  await signInFromSettings(driver, EMAIL);
  const token = await lastFakeToken();
  const keysBefore = await page(`return Object.keys(localStorage);`);
  assert.ok(keysBefore.length > 0);

  await click(driver, "Reset Tandrill");
  await click(driver, "Reset", "#reset-app-dialog");
  await until(
    "setup's account step after the reload",
    () =>
      page(`return location.hash === "#/welcome" &&
        [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Sign in with browser") &&
        [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Continue without an account");`).catch(() => false),
    60000,
  );
  const signOuts = (await fakeServiceLog()).filter((r) => r.route === "auth/sign-out");
  assert.deepEqual(signOuts.map((r) => r.authorization), [`Bearer ${token}`]);
  assert.equal(secret("session_token"), null);
  assert.equal(secret("account_key"), null);
  const keysAfter = await page(`return Object.fromEntries(Object.entries(localStorage));`);
  for (const key of keysBefore) assert.ok(!(key in keysAfter) || key === "tandrill.desktopOnboarding", `${key} survived the reset`);

  // The shortcut is free: another client grabs it.
  const grab = spawn(grabClient, ["control", "shift", "v"], { stdio: ["ignore", "pipe", "inherit"] });
  let said = "";
  grab.stdout.on("data", (d) => (said += d));
  await until("the grab client", () => said.includes("ready") || grab.exitCode !== null, 20000);
  grab.kill("SIGTERM");
  assert.ok(said.includes("ready"), "the combination is still held");

  await driver.stop();
  driver = undefined;
  await until("the program to exit", () => programProcesses(program).filter(alive).length === 0, 60000);
  const db = path.join(process.env.TANDRILL_DATA_DIR, "tandrill.db");
  for (const table of ["items", "tags", "collections", "sync_state", "rejected_sync_items"]) {
    const r = spawnSync("sqlite3", [db, `SELECT COUNT(*) FROM ${table};`], { encoding: "utf8" });
    assert.equal(r.stdout.trim(), "0", `${table}: ${r.stdout}${r.stderr}`);
  }
  assert.equal(fs.existsSync(path.join(appData, "clipboard", "copies")), false);
  assert.equal(fs.existsSync(path.join(appCache, "drag-out")), false);
  const dirs = [process.env.TANDRILL_DATA_DIR, process.env.XDG_DATA_HOME, process.env.XDG_CACHE_HOME, process.env.XDG_CONFIG_HOME];
  const holding = dirs.flatMap(filesUnder).filter((f) => fs.readFileSync(f).includes(marker));
  assert.deepEqual(holding, []);
});
