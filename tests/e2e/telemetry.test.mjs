// Telemetry and feedback in the real program against the fake remote service.
// The canary run: with both consents granted, a copy carrying a canary text, a
// version change and an uncaught error quoting the canary, a path under HOME
// and a session token must reach the service as events and one report, none
// of them holding any of the three. Then what the web view itself does with
// the ping's and the keep-alive send's request options, and a bug report.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { addFakeSession, FAKE_SERVICE, fakeServiceLog, resetFakeService, scriptFakeService } from "../fake-service/control.mjs";
import { startCapturingProgram, stopOwners, until, xclip } from "./clipboard.mjs";
import { invokeFromPage } from "./webdriver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const home = process.env.HOME;
const CANARY = "canary-7Q2x";
const TOKEN = "session-canary-d41d8cd98f00b204e9800998ecf8427e";

let driver;
const stored = async () => (await invokeFromPage(driver, "items_get_page", { request: {}, filter: {} })).items;
const isEnvelope = (r) => /^\d+\/envelope\/$/.test(r.route);
const eventNames = async () => (await fakeServiceLog()).filter((r) => r.route === "t/e").map((r) => r.body?.event);

const click = (selector) =>
  until(`a click on ${selector}`, () =>
    driver.run(
      `const el = document.querySelector(arguments[0]);
       if (!el || el.disabled) return false;
       el.click();
       return true;`,
      selector,
    ),
  );
const find = (css) =>
  until(css, async () => (await driver.request("POST", `/session/${driver.session}/element`, { using: "css selector", value: css }))?.[ELEMENT]);
const type = async (css, text) => driver.request("POST", `/session/${driver.session}/element/${await find(css)}/value`, { text });
const waitForHistory = () => until("the history window", () => driver.run(`return !!document.querySelector('[data-route="history"]');`));

before(async () => {
  await resetFakeService();
  driver = await startCapturingProgram("telemetry-data");
});
after(async () => {
  stopOwners();
  if (driver) await driver.stop();
});

test("the canary run: events and one report arrive, and nothing logged holds the canary, the HOME path or the token", async () => {
  const text = `${CANARY} at ${home}/notes/secret.txt`;
  const file = path.join(home, "telemetry-source");
  fs.writeFileSync(file, text);
  xclip("text/plain", file);
  const copy = await until("the canary copy", async () => (await stored()).find((i) => i.text === text));

  // Consent for both categories, and an older version seen last, then a restart of the page.
  await driver.run(`
    localStorage.setItem("tandrill.consent.analytics.v2", JSON.stringify("granted"));
    localStorage.setItem("tandrill.consent.errorReporting", JSON.stringify("granted"));
    localStorage.setItem("tandrill.desktop.lastVersion", "0.0.53");
    setTimeout(() => location.reload(), 0);`);
  await until("the page reloaded", async () => (await driver.run(`return localStorage.getItem("tandrill.desktop.lastVersion");`)) === "0.0.54");
  await waitForHistory();
  await until("desktop_update_completed", async () => (await eventNames()).includes("desktop_update_completed"));

  await until("the canary card", () => driver.run(`return !!document.querySelector('article[data-item-id="${copy.id}"]');`));
  stopOwners();
  await click(`article[data-item-id="${copy.id}"] [data-action="menu"]`);
  await click('[data-action="copy"]');
  await until("item_copied", async () => (await eventNames()).includes("item_copied"));

  await addFakeSession(TOKEN, "user-canary");
  await driver.run(
    `const [canary, home, token] = args;
     setTimeout(() => { throw new Error("Could not parse \\"" + canary + "\\" from " + home + "/notes/secret.txt with Bearer " + token); });`,
    CANARY,
    home,
    TOKEN,
  );
  const envelopes = await until("one envelope", async () => {
    const found = (await fakeServiceLog()).filter(isEnvelope);
    return found.length > 0 && found;
  });
  assert.equal(envelopes.length, 1);
  assert.equal(envelopes[0].body.event.level, "fatal");
  assert.match(envelopes[0].url, /^\/api\/42\/envelope\/\?sentry_key=testkey&sentry_version=7$/);

  const log = await fakeServiceLog();
  const names = log.filter((r) => r.route === "t/e").map((r) => r.body.event);
  for (const name of ["desktop_update_completed", "item_copied"]) assert.ok(names.includes(name), `${name} in ${names.join(", ")}`);
  for (const entry of log) {
    const everything = JSON.stringify([entry.raw, entry.url, entry.headers]);
    for (const secret of [CANARY, home, TOKEN]) assert.ok(!everything.includes(secret), `${secret} in ${entry.method} ${entry.route}: ${everything}`);
  }
  // The test build's service is on http: the usage ping does not exist.
  assert.deepEqual(log.filter((r) => r.route === "t/usage"), []);
  assert.deepEqual(await driver.run(`return window.violations ?? [];`), []);
});

test("the web view sends the ping's request and the keep-alive send, and refuses a redirect under redirect: error", async () => {
  await resetFakeService();
  const outcome = await driver.run(
    `const [service] = args;
     const ping = await fetch(service + "/t/usage", { method: "POST", headers: { "Content-Type": "application/json" },
       body: JSON.stringify({ probe: "ping" }), credentials: "omit", redirect: "error", keepalive: true });
     const beacon = await fetch(service + "/t/e", { method: "POST", headers: { "Content-Type": "text/plain;charset=UTF-8" },
       body: JSON.stringify({ probe: "keepalive" }), credentials: "omit", referrerPolicy: "no-referrer", cache: "no-store", keepalive: true });
     return [ping.status, beacon.status];`,
    FAKE_SERVICE,
  );
  assert.deepEqual(outcome, [204, 200]);
  const log = await fakeServiceLog();
  assert.deepEqual(log.map((r) => [r.route, r.body]), [
    ["t/usage", { probe: "ping" }],
    ["t/e", { probe: "keepalive" }],
  ]);
  assert.equal(log[1].headers["content-type"], "text/plain;charset=UTF-8");

  await scriptFakeService("/t/usage", [{ status: 302, headers: { Location: `${FAKE_SERVICE}/t/e` } }]);
  const redirected = await driver.run(
    `const [service] = args;
     try {
       await fetch(service + "/t/usage", { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}",
         credentials: "omit", redirect: "error", keepalive: true });
       return "followed";
     } catch (error) {
       return "rejected";
     }`,
    FAKE_SERVICE,
  );
  assert.equal(redirected, "rejected");
});

test("Report a bug from the app menu posts the text with the platform; a 500 shows the failure and keeps the text", async () => {
  await resetFakeService();
  const openDialog = async () => {
    await click('button[aria-label="Menu"]');
    await click('[role="menuitem"][data-feedback="bugReport"]');
    await until("the bug report dialog", () => driver.run(`return !!document.querySelector("#bug-report-dialog[open]");`));
  };
  const submit = () => click('#bug-report-dialog button[type="submit"]');

  await openDialog();
  await type("#bug-report-dialog textarea", "Paste lost my formatting");
  await submit();
  const sent = await until("the bug report", async () => (await fakeServiceLog()).find((r) => r.route === "bug-report"));
  assert.equal(sent.method, "POST");
  assert.deepEqual(sent.body, { description: "Paste lost my formatting", os: "linux" });
  await until("the dialog closed", () => driver.run(`return !document.querySelector("#bug-report-dialog[open]");`));

  await scriptFakeService("bug-report", [{ status: 500 }]);
  await openDialog();
  await type("#bug-report-dialog textarea", "Second report");
  await submit();
  await until("the failure notice", () =>
    driver.run(`return [...document.querySelectorAll("[data-sonner-toast]")].some((t) => t.textContent.includes("Failed to submit bug report"));`),
  );
  assert.equal(await driver.run(`return document.querySelector("#bug-report-dialog textarea").value;`), "Second report");
  assert.equal(await driver.run(`return !!document.querySelector("#bug-report-dialog[open]");`), true);
});
