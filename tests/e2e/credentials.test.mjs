// The program's secrets in the desktop's Secret Service, in the real program:
// the credential commands from the page, the front end's token storage
// moving a plain session token into the keyring and reading it back after a
// restart, and the storage without a Secret Service. Runs on an unlocked
// gnome-keyring (tests/support/keyring); secret-tool reads what was stored.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { after, test } from "node:test";

import { addFakeAccount, resetFakeService } from "../fake-service/control.mjs";
import { alive, Driver, invokeFromPage, programProcesses } from "./webdriver.mjs";

const program = process.env.TANDRILL_PROGRAM;
const service = "app.tandrill.desktop";
const unreachable = "PlatformFailure: Platform secure storage failure: No DBus session or Secret Service provider found";
const notRemembered = "Your sign-in will not be remembered after Tandrill closes.";
const readFailed = "Couldn't read your sign-in in the credential store";

const until = async (what, f) => {
  for (;;) {
    if (await f()) return;
    await new Promise((ok) => setTimeout(ok, 50));
  }
};
const lookup = (account) => {
  const r = spawnSync("secret-tool", ["lookup", "service", service, "username", account], { encoding: "utf8" });
  return r.status === 0 ? r.stdout : null;
};

let driver = null;
const page = (body, ...args) => driver.run(body, ...args);
const invoke = (cmd, args) => invokeFromPage(driver, cmd, args);
// The answer or the refusal's text, as the page sees it.
const answer = (cmd, args) =>
  page(
    `const [cmd, a] = args;
     const r = await fetch("ipc://localhost/" + cmd, {method: "POST", body: JSON.stringify(a), headers: {"Content-Type": "text/plain"}});
     return { ok: r.ok, value: JSON.parse(await r.text()) };`,
    cmd,
    args,
  );

async function start() {
  driver = await Driver.start();
  await driver.newSession(program, ["--automation"]);
  await page(`while (!document.querySelector("[data-route]")) await new Promise((ok) => setTimeout(ok, 20));`);
}
// Ends the program and waits until none of its processes is left.
async function stop() {
  if (!driver) return;
  await driver.stop();
  driver = null;
  await until("the program to end", () => programProcesses(program).filter(alive).length === 0);
}
const toasts = () =>
  page(`return Array.from(document.querySelectorAll("[data-sonner-toast]"), (t) => t.textContent);`);

after(stop);

test("the credential commands keep their secrets in the keyring", async () => {
  await start();
  assert.deepEqual(await answer("get_account_key", {}), { ok: true, value: null });
  assert.equal(await invoke("set_account_key", { value: "account key ü" }), null);
  assert.equal(await invoke("set_device_ai_token", { token: "device token" }), null);
  assert.equal(lookup("account_key"), "account key ü");
  assert.equal(lookup("device_ai_token"), "device token");
  assert.equal(await invoke("get_account_key", {}), "account key ü");
  assert.equal(await invoke("get_device_ai_token", { extra: 1 }), "device token");
  assert.deepEqual(await answer("set_account_key", { token: "x" }), {
    ok: false,
    value: "invalid args `value` for command `set_account_key`: command set_account_key missing required key value",
  });
  assert.equal(await invoke("delete_account_key", {}), null);
  assert.equal(await invoke("delete_account_key", {}), null);
  assert.equal(lookup("account_key"), null);
  // Every one of them answers its own result, none "not built yet".
  for (const cmd of ["get_session_token", "delete_session_token", "get_account_key", "get_device_ai_token"]) {
    const r = await answer(cmd, {});
    assert.ok(r.ok, `${cmd}: ${JSON.stringify(r.value)}`);
  }
});

test("a plain session token moves into the keyring at boot and is read back after a restart", async () => {
  // As an earlier version left it: a plain copy in local storage.
  await page(`
    localStorage.setItem("session_token", "plain session token");
    localStorage.setItem("tandrill.entry", JSON.stringify("local"));
    setTimeout(() => location.reload(), 0);`);
  await until("the token to reach the keyring", () => lookup("session_token") === "plain session token");
  await until("the plain copy to go", async () =>
    (await page(`return document.querySelector("[data-route]") ? localStorage.getItem("session_token") : "booting";`)
      .catch(() => "booting")) === null,
  );
  await stop();

  await start();
  // The boot reads the token from the keyring, not from local storage: the
  // service knows it, so the entry turns from "local" to "account" once the
  // session it names is read.
  assert.equal(await page(`return localStorage.getItem("session_token");`), null);
  await resetFakeService();
  await addFakeAccount("user-plain", "plain@example.test", "plain session token");
  await page(`
    localStorage.setItem("tandrill.entry", JSON.stringify("local"));
    setTimeout(() => location.reload(), 0);`);
  await until("the entry to become account", async () =>
    (await page(`return localStorage.getItem("tandrill.entry");`).catch(() => null)) === '"account"',
  );
  assert.equal(await invoke("get_session_token", {}), "plain session token");
  assert.equal((await toasts()).filter((t) => t.includes(readFailed)).length, 0);
  await stop();
});

test("without a Secret Service the storage is memory-only, with one notice", async () => {
  // Ends this session's keyring daemon: the bus then has no provider.
  const owner = spawnSync(
    "gdbus",
    ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
      "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", "org.freedesktop.secrets"],
    { encoding: "utf8" },
  );
  const pid = Number(/uint32 (\d+)/.exec(owner.stdout)?.[1]);
  assert.ok(pid > 0, owner.stdout + owner.stderr);
  process.kill(pid, "SIGTERM");
  await until("the keyring to go", () => !alive(pid));

  await start();
  await until("the notice", async () => (await toasts()).some((t) => t.includes(notRemembered)));
  const shown = await toasts();
  assert.equal(shown.filter((t) => t.includes(notRemembered)).length, 1, JSON.stringify(shown));
  assert.equal(shown.filter((t) => t.includes(readFailed)).length, 0, JSON.stringify(shown));
  for (const [cmd, args] of [
    ["get_session_token", {}],
    ["set_session_token", { token: "t" }],
    ["delete_session_token", {}],
    ["get_account_key", {}],
    ["set_account_key", { value: "v" }],
    ["delete_account_key", {}],
    ["get_device_ai_token", {}],
    ["set_device_ai_token", { token: "t" }],
  ])
    assert.deepEqual(await answer(cmd, args), { ok: false, value: unreachable }, cmd);
});
