// The browser sign-in's loopback road in the real program: the page starts
// the listener, headless Chromium comes back to it as the service's redirect
// would, runs the listener's page, and ends on the web origin's success page
// (a small stand-in server here); the page hears "oauth_token" once for a
// right state and never for a wrong one.
import assert from "node:assert/strict";
import http from "node:http";
import net from "node:net";
import { createRequire } from "node:module";
import path from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import { Driver, invokeFromPage } from "./webdriver.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "../../web/package.json"));
const { chromium } = require("playwright-core");

const program = process.env.TANDRILL_PROGRAM;

let driver;
let browser;
let web;
let webOrigin;
const successHits = [];

const until = async (what, check, ms = 20000) => {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error("timed out waiting for " + what);
    await new Promise((ok) => setTimeout(ok, 50));
  }
};

const refuses = (port) =>
  new Promise((resolve) => {
    const s = net.connect({ host: "127.0.0.1", port });
    s.once("connect", () => {
      s.destroy();
      resolve(false);
    });
    s.once("error", () => resolve(true));
  });

before(async () => {
  assert.ok(program, "TANDRILL_PROGRAM names the program");
  // The web origin's success page.
  web = http.createServer((req, res) => {
    if (req.url.startsWith("/sign-in-success")) successHits.push(req.url);
    res.writeHead(200, { "Content-Type": "text/html" });
    res.end("<html><body>signed in</body></html>");
  });
  await new Promise((ok) => web.listen(0, "127.0.0.1", ok));
  webOrigin = `http://127.0.0.1:${web.address().port}`;

  driver = await Driver.start();
  await driver.newSession(program, ["--automation"]);
  await driver.run(`
    while (!document.getElementById("root")?.firstElementChild) await new Promise((ok) => setTimeout(ok, 20));
    window.tokens = [];
    const handler = window.__TANDRILL_SHELL__.callbacks.register((e) => window.tokens.push(e.payload));
    const r = await fetch("ipc://localhost/" + encodeURIComponent("plugin:event|listen"), {method: "POST",
      body: JSON.stringify({event: "oauth_token", handler})});
    if (!r.ok) throw new Error("listen: " + await r.text());`);

  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || "/usr/bin/chromium",
    args: [
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      "--disable-quic",
      "--password-store=basic",
    ],
  });
});

after(async () => {
  await browser?.close();
  await driver?.stop();
  await new Promise((ok) => (web ? web.close(ok) : ok()));
});

const tokens = () => driver.run("return window.tokens;");

// The browser as the service's redirect leaves it: at the listener with a
// code and a state; it ends wherever the listener's page sends it.
async function comeBack(port, query) {
  const page = await browser.newPage();
  try {
    await page.goto(`http://127.0.0.1:${port}/?${query}`);
    await page.waitForURL(`${webOrigin}/sign-in-success`, { timeout: 20000 });
    return page.url();
  } finally {
    await page.close();
  }
}

test("a right state hands the code to the page once, and the browser ends on the success page", async () => {
  const started = await invokeFromPage(driver, "start_oauth_server", { redirectUrl: `${webOrigin}/account?tab=1#x` });
  assert.deepEqual(Object.keys(started), ["port", "state"]);
  assert.match(started.state, /^[0-9a-f]{32}$/);
  const hitsBefore = successHits.length;

  const ended = await comeBack(started.port, `code=abc&state=${started.state}`);
  assert.equal(ended, `${webOrigin}/sign-in-success`);
  await until("the code on the page", async () => (await tokens()).length > 0);
  await until("the listener to close", () => refuses(started.port));
  assert.deepEqual(await tokens(), [{ code: "abc" }]);
  assert.ok(successHits.length > hitsBefore);
  // Stopping after the callback has nothing left to stop.
  assert.equal(await invokeFromPage(driver, "stop_oauth_server", {}), null);
});

test("a wrong state sends the browser on all the same, and the page hears nothing", async () => {
  const before = (await tokens()).length;
  const started = await invokeFromPage(driver, "start_oauth_server", { redirectUrl: webOrigin });
  const wrong = started.state.replace(/^./, (c) => (c === "0" ? "1" : "0"));
  const ended = await comeBack(started.port, `code=abc&state=${wrong}`);
  assert.equal(ended, `${webOrigin}/sign-in-success`);
  // The refused report still ends the listener.
  await until("the listener to close", () => refuses(started.port));
  assert.equal((await tokens()).length, before);
});

test("a start refused for its address leaves the running listener to serve", async () => {
  const started = await invokeFromPage(driver, "start_oauth_server", { redirectUrl: webOrigin });
  await assert.rejects(
    invokeFromPage(driver, "start_oauth_server", { redirectUrl: "sign-in-success" }),
    /Invalid web URL: relative URL without a base/,
  );
  assert.equal(await refuses(started.port), false);
  assert.equal(await invokeFromPage(driver, "stop_oauth_server", {}), null);
  await until("the listener to close", () => refuses(started.port));
});
