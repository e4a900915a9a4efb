// Two programs on one account, for the two-device test and the sync
// benchmark: the second program runs in an X session of its own (display,
// bus, HOME and keyring), started with TANDRILL_X11_INNER cleared so that
// tests/support/x11-session makes a fresh one; its WebKitWebDriver runs in
// there and the program it starts inherits that session.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { until } from "./clipboard.mjs";
import { Driver, enterApp, freePort, invokeFromPage } from "./webdriver.mjs";

/**
 * Starts WebKitWebDriver inside a second X session with a keyring. Gives the
 * driver, a `stop` that ends the driver, its program and the session, and
 * that session's {DBUS_SESSION_BUS_ADDRESS, DISPLAY, HOME}, which
 * the session's command writes to a file first, so the caller can run
 * secret-tool and xclip there too.
 */
export async function startSecondSession({ support, scratch, dataDir }) {
  const port = await freePort();
  const envFile = path.join(scratch, `second-session-${port}.env`);
  fs.rmSync(envFile, { force: true });
  const inner = `printf '%s\\n' "$DBUS_SESSION_BUS_ADDRESS" "$DISPLAY" "$HOME" > "${envFile}.tmp" && mv "${envFile}.tmp" "${envFile}" && exec WebKitWebDriver --port=${port}`;
  const env = { ...process.env, TANDRILL_DATA_DIR: dataDir };
  delete env.TANDRILL_X11_INNER;
  // The session's output goes to a file: its X server, bus and keyring would
  // otherwise hold this process's output open after it ends. Its own process
  // group lets `stop` end all of it.
  const log = fs.openSync(path.join(scratch, `second-session-${port}.log`), "w");
  const child = spawn(path.join(support, "x11-session"), [path.join(support, "keyring"), "bash", "-c", inner], {
    env,
    stdio: ["ignore", log, log],
    detached: true,
  });
  fs.closeSync(log);
  const driver = new Driver(`http://127.0.0.1:${port}`, child);
  const groupAlive = () => {
    try {
      process.kill(-child.pid, 0);
      return true;
    } catch {
      return false;
    }
  };
  /** Driver.stop's bounded wait, then the rest of the session, with a bounded wait too. */
  const stop = async () => {
    await driver.stop();
    for (const signal of ["SIGTERM", "SIGKILL"]) {
      if (!groupAlive()) return;
      try {
        process.kill(-child.pid, signal);
      } catch {}
      for (let i = 0; i < 100 && groupAlive(); i++) await new Promise((ok) => setTimeout(ok, 100));
    }
  };
  await until(
    "the second session's driver",
    async () => {
      if (child.exitCode !== null) throw new Error(`the second session ended with ${child.exitCode}`);
      try {
        return (await fetch(`${driver.base}/status`)).ok;
      } catch {
        return false;
      }
    },
    60000,
  );
  const [bus, display, home] = fs.readFileSync(envFile, "utf8").trim().split("\n");
  return { driver, stop, session: { DBUS_SESSION_BUS_ADDRESS: bus, DISPLAY: display, HOME: home } };
}

/**
 * Signs in without a browser: stores the session token and the account key
 * {"userId", "ak"} in the keyring, reloads into the history window as an
 * entered user, collects the page's content-policy reports in
 * `window.violations`, and shows the window (the change feed runs only while
 * the page is visible).
 */
export async function signIn(driver, { token, userId, accountKey }) {
  await invokeFromPage(driver, "set_session_token", { token });
  await invokeFromPage(driver, "set_account_key", { value: JSON.stringify({ userId, ak: accountKey }) });
  await enterApp(driver);
  await driver.run(`
    window.violations = [];
    document.addEventListener("securitypolicyviolation", (e) => window.violations.push(e.violatedDirective + " " + e.blockedURI));`);
  await invokeFromPage(driver, "plugin:window|show", {});
}
