#!/usr/bin/env node
// The user's system browser in whole-program tests, launched by the program's
// opener with the sign-in address. It records the address (without its
// query) in the URL handler's record file, opens it in headless Chromium,
// follows the service's redirect to the program's loopback listener, whose
// page and reporting script run for real, and records "reached" once the page
// is on the service's success page, or "timeout".
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "../../web/package.json"));
const { chromium } = require("playwright-core");

const record = path.join(process.env.HOME, "opened-urls");
const target = process.argv[2] ?? "";
let bare = target;
try {
  const u = new URL(target);
  bare = u.origin + u.pathname;
} catch {
  // recorded as given
}
fs.appendFileSync(record, `${bare}\n`);

for (const key of Object.keys(process.env)) if (/^(https?|all|no)_proxy$/i.test(key)) delete process.env[key];

const profile = fs.mkdtempSync(path.join(os.tmpdir(), "tandrill-fake-browser-"));
let result = "timeout";
let context;
try {
  context = await chromium.launchPersistentContext(profile, {
    headless: true,
    executablePath: process.env.CHROMIUM_PATH || "/usr/bin/chromium",
    args: [
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      "--disable-quic",
      // Never the test keyring: the profile's passwords stay in the profile.
      "--password-store=basic",
    ],
  });
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(target).catch(() => undefined);
  await page.waitForURL((u) => u.href.startsWith("http://localhost:3002/sign-in-success"), { timeout: 30000 });
  result = "reached";
} catch {
  result = "timeout";
} finally {
  fs.appendFileSync(record, `${result}\n`);
  await context?.close().catch(() => undefined);
  fs.rmSync(profile, { recursive: true, force: true });
}
