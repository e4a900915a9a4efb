// Account deletion in the real program: after a browser sign-in with a text
// and an image copy, "Delete Account" and its confirmation clear the account
// at the service, remove both secrets, the history and the local files, and
// the section offers "Sign in" again. A deletion the service refuses keeps the
// token and offers "Log In Again", which signs out.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { addFakeAccount, chooseFakeSignIn, fakeServiceLog, lastFakeToken, resetFakeService, scriptFakeService } from "../fake-service/control.mjs";
import { click, secret, signInFromSettings } from "./account.mjs";
import { startCapturingProgram, stopOwners, until, xclip } from "./clipboard.mjs";
import { png } from "./images.mjs";
import { installUrlHandler } from "./url-handler.mjs";
import { invokeFromPage } from "./webdriver.mjs";

const home = process.env.HOME;
const USER = "e2e-delete-user";
const EMAIL = "delete@example.test";
const appData = path.join(process.env.XDG_DATA_HOME, "app.tandrill.desktop");
const appCache = path.join(process.env.XDG_CACHE_HOME, "app.tandrill.desktop");

let driver;
const page = (body, ...args) => driver.run(body, ...args);
const copies = async () => (await invokeFromPage(driver, "items_get_page", { request: {}, filter: {} })).items;

before(async () => {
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

test("a refused deletion keeps the token; Log In Again signs out", async () => {
  await signInFromSettings(driver, EMAIL);
  const token = await lastFakeToken();
  await scriptFakeService("clear-user-data", [{ status: 500 }]);
  await click(driver, "Delete Account", "[data-account-section]");
  await click(driver, "Delete Account", "#delete-account-confirm-dialog");
  await until("the credential error", () => page(`return !!document.querySelector("#credential-error-dialog[open]");`));
  assert.equal(await page(`return !!document.querySelector("#delete-account-confirm-dialog[open]");`), true);
  assert.equal(secret("session_token"), token);
  await click(driver, "Log In Again");
  await until("the token to go", () => secret("session_token") === null);
  await until("the signed-out section", () => page(`return document.querySelector("[data-account-section]")?.dataset.accountSection === "signed-out";`));
});

test("deleting the account clears it at the service and removes the secrets, the history and the files", async () => {
  await signInFromSettings(driver, EMAIL);
  const token = await lastFakeToken();
  const marker = `delete marker ${process.pid}`;
  const text = path.join(home, "delete-text");
  fs.writeFileSync(text, marker);
  xclip("text/plain", text);
  await until("the text copy", async () => (await copies()).some((i) => i.text === marker));
  const image = path.join(home, "delete-image.png");
  fs.writeFileSync(image, png(8, 8));
  xclip("image/png", image);
  await until("the image copy", async () => (await copies()).some((i) => typeof i.image === "string"));

  await click(driver, "Delete Account", "[data-account-section]");
  await click(driver, "Delete Account", "#delete-account-confirm-dialog");
  await until("the signed-out section", () => page(`return document.querySelector("[data-account-section]")?.dataset.accountSection === "signed-out";`), 60000);
  const cleared = (await fakeServiceLog()).filter((r) => r.route === "clear-user-data" && r.method === "POST");
  assert.deepEqual(cleared.at(-1).body, {});
  assert.equal(cleared.at(-1).authorization, `Bearer ${token}`);
  assert.equal(secret("session_token"), null);
  assert.equal(secret("account_key"), null);
  await until("an empty history", async () => (await copies()).length === 0);
  assert.deepEqual(await invokeFromPage(driver, "items_sync_list_rejected", {}), []);
  assert.equal(fs.existsSync(path.join(appData, "clipboard")), false);
  assert.equal(fs.existsSync(path.join(appCache, "drag-out")), false);
  assert.equal(await page(`return !!document.querySelector("#delete-account-confirm-dialog[open]");`), false);
});
