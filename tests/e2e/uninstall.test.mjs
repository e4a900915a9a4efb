// A whole-program uninstall from the page, answered by the scripted dialogs.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { alive, Driver, programProcesses } from "./webdriver.mjs";

const program = process.env.TANDRILL_PROGRAM;
const home = process.env.HOME;
const appData = path.join(process.env.XDG_DATA_HOME, "app.tandrill.desktop");
const appCache = path.join(process.env.XDG_CACHE_HOME, "app.tandrill.desktop");
const appConfig = path.join(process.env.XDG_CONFIG_HOME, "app.tandrill.desktop");

const until = async (f) => {
  while (!(await f())) await new Promise((ok) => setTimeout(ok, 50));
};

let driver;
before(async () => {
  const script = path.join(home, "dialog-answers");
  fs.writeFileSync(script, "confirm\nconfirm\n");
  process.env.TANDRILL_TEST_DIALOGS = script;
  driver = await Driver.start();
  await driver.newSession(program, ["--automation"]);
  await driver.run(`
    while (!document.getElementById("root")?.firstElementChild) await new Promise((ok) => setTimeout(ok, 20));
    localStorage.setItem("kept", "until uninstall");`);
  await until(() => fs.existsSync(path.join(appData, "clipboard", "staging")));
});
after(async () => {
  if (driver) {
    driver.session = null;
    await driver.stop();
  }
});

const programPids = () => programProcesses(program).filter(alive);

test("uninstall erases every folder and the web view's data, then exits", async () => {
  const [pid] = programPids();
  assert.ok(pid);
  // The process may end before the driver hears back from the page.
  await driver
    .run(`fetch("ipc://localhost/uninstall_app", {method: "POST", body: "{}", headers: {"Content-Type": "text/plain"}});`)
    .catch(() => {});
  await until(() => !alive(pid));
  // Give nothing a chance to write back late: the web view's helpers end with it.
  await until(() => programPids().length === 0);
  for (const dir of [appData, appCache, appConfig]) assert.equal(fs.existsSync(dir), false, dir + ": " + (fs.existsSync(dir) ? execFileSync("find", [dir], { encoding: "utf8" }) : ""));
});
