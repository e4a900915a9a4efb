// A whole-program uninstall from the page, answered by the scripted dialogs,
// on an unlocked gnome-keyring (tests/support/keyring) that holds the
// program's four secrets.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, test } from "node:test";

import { alive, Driver, invokeFromPage, programProcesses } from "./webdriver.mjs";

const program = process.env.TANDRILL_PROGRAM;
const support = process.env.TANDRILL_SUPPORT;
const home = process.env.HOME;
const appData = path.join(process.env.XDG_DATA_HOME, "app.tandrill.desktop");
const appCache = path.join(process.env.XDG_CACHE_HOME, "app.tandrill.desktop");
const appConfig = path.join(process.env.XDG_CONFIG_HOME, "app.tandrill.desktop");
const service = "app.tandrill.desktop";
const accounts = ["session_token", "account_key", "device_ai_token", "paste_permission"];

const until = async (f) => {
  while (!(await f())) await new Promise((ok) => setTimeout(ok, 50));
};
const lookup = (account) => {
  const r = spawnSync("secret-tool", ["lookup", "service", service, "username", account], { encoding: "utf8" });
  return r.status === 0 ? r.stdout : null;
};
const keyringTool = (...args) => execFileSync(path.join(support, "keyring-tool"), args, { encoding: "utf8" }).trim();

let driver = null;
const programPids = () => programProcesses(program).filter(alive);

async function start() {
  const script = path.join(home, "dialog-answers");
  fs.writeFileSync(script, "confirm\nconfirm\n");
  process.env.TANDRILL_TEST_DIALOGS = script;
  driver = await Driver.start();
  await driver.newSession(program, ["--automation"]);
  await driver.run(`
    while (!document.getElementById("root")?.firstElementChild) await new Promise((ok) => setTimeout(ok, 20));
    localStorage.setItem("kept", "until uninstall");`);
  await until(() => fs.existsSync(path.join(appData, "clipboard", "staging")));
}
async function stop() {
  if (!driver) return;
  driver.session = null;
  await driver.stop();
  driver = null;
}
after(stop);

// The three the front end keeps through its commands, and the paste
// permission, as the paste stores it (no schema, the lookup attributes).
async function storeSecrets() {
  await invokeFromPage(driver, "set_session_token", { token: "session" });
  await invokeFromPage(driver, "set_account_key", { value: "key" });
  await invokeFromPage(driver, "set_device_ai_token", { token: "device" });
  execFileSync("secret-tool", ["store", "--label=paste", "service", service, "username", "paste_permission", "target", "default"], {
    input: "T1",
  });
  for (const account of accounts) assert.notEqual(lookup(account), null, account);
}
const uninstall = () =>
  driver.run(`
    const r = await fetch("ipc://localhost/uninstall_app", {method: "POST", body: "{}", headers: {"Content-Type": "text/plain"}});
    return { ok: r.ok, value: JSON.parse(await r.text()) };`);

test("a second item for one account stops the uninstall at that account", async () => {
  await start();
  await storeSecrets();
  const duplicate = keyringTool("plant", "--secret-hex", "6b", "service=" + service, "username=account_key", "target=default");
  const answer = await uninstall();
  assert.equal(answer.ok, false);
  assert.match(answer.value, /^Ambiguous: Entry is matched by 2 credentials: \/org\/freedesktop\/secrets\/collection\//);
  assert.ok(answer.value.includes(duplicate), answer.value);
  // Erased up to the failure and nothing after it.
  assert.equal(lookup("session_token"), null);
  assert.equal(lookup("device_ai_token"), "device");
  assert.equal(lookup("paste_permission"), "T1");
  for (const dir of [appData, appCache]) assert.ok(fs.existsSync(dir), dir);
  keyringTool("delete", duplicate);
  await stop();
  await until(() => programPids().length === 0);
});

test("uninstall erases every secret, every folder and the web view's data, then exits", async () => {
  await start();
  await storeSecrets();
  const [pid] = programPids();
  assert.ok(pid);
  // The process may end before the driver hears back from the page.
  await driver
    .run(`fetch("ipc://localhost/uninstall_app", {method: "POST", body: "{}", headers: {"Content-Type": "text/plain"}});`)
    .catch(() => {});
  await until(() => !alive(pid));
  // Give nothing a chance to write back late: the web view's helpers end with it.
  await until(() => programPids().length === 0);
  for (const account of accounts) assert.equal(lookup(account), null, account);
  for (const dir of [appData, appCache, appConfig]) assert.equal(fs.existsSync(dir), false, dir + ": " + (fs.existsSync(dir) ? execFileSync("find", [dir], { encoding: "utf8" }) : ""));
});
