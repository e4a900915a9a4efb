// The other clipboard client of the whole-program tests, and the start of
// capture in the program under test.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { Driver, enterApp, invokeFromPage } from "./webdriver.mjs";

const owners = new Set();

/** Makes xclip the CLIPBOARD owner of `file` as `type`; it serves until another owner takes over. */
export function xclip(type, file) {
  const child = spawn("xclip", ["-selection", "clipboard", "-t", type, "-i", file], { stdio: "ignore" });
  owners.add(child);
  child.on("exit", () => owners.delete(child));
  return child;
}

export function stopOwners() {
  for (const c of owners) c.kill();
}

export async function until(what, fn, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((ok) => setTimeout(ok, 50));
  }
}

/**
 * Turns capture on and waits until a copy is stored: the monitor takes what
 * the clipboard holds when it starts as its starting point, so a text that is
 * stored shows that later changes are seen.
 */
export async function startCapture(driver, dir) {
  await invokeFromPage(driver, "set_clipboard_integration_enabled", { enabled: true });
  for (let attempt = 0; ; attempt++) {
    const text = `warm-up ${attempt}`;
    const file = path.join(dir, `warm-up-${attempt}`);
    fs.writeFileSync(file, text);
    xclip("text/plain", file);
    const seen = await until(
      "the warm-up text",
      async () => (await invokeFromPage(driver, "items_get_page", { request: {}, filter: {} })).items.some((i) => i.text === text),
      3000,
    ).catch(() => false);
    if (seen) return;
    if (attempt === 20) throw new Error("the clipboard monitor stores nothing");
  }
}

/**
 * Starts the program under test on a history of its own in `$HOME/<dataName>`,
 * with an entered user, the page's CSP reports collected in `window.violations`,
 * the window shown unless `show` is false, and capture on. Gives the driver.
 */
export async function startCapturingProgram(dataName, { show = true } = {}) {
  const program = process.env.TANDRILL_PROGRAM;
  if (!program) throw new Error("TANDRILL_PROGRAM must name the program");
  process.env.TANDRILL_DATA_DIR = path.join(process.env.HOME, dataName);
  const driver = await Driver.start();
  await driver.newSession(program, ["--automation"]);
  await enterApp(driver);
  await driver.run(`
    window.violations = [];
    document.addEventListener("securitypolicyviolation", (e) => window.violations.push(e.violatedDirective + " " + e.blockedURI));`);
  if (show) await invokeFromPage(driver, "plugin:window|show", {});
  await startCapture(driver, process.env.HOME);
  return driver;
}
