// Open time of the focused editor in the real program: from the moment a
// script in "main" invokes open_focused_editor (epoch clock: timeOrigin +
// now) to the editor page's "focused-editor-ready" mark on the same clock,
// for a 1 KiB Markdown copy and the largest copy (524,288 bytes), each in
// both preference modes. A close request closes the window between runs.
// Run inside tests/support/x11-session.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { Driver, invokeFromPage, newId } from "../tests/e2e/webdriver.mjs";

const program = process.argv[2];
const small = !!process.env.TANDRILL_BENCH_SMALL;
const runs = small ? 1 : 10;

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
async function until(what, check, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await sleep(10);
  }
}
const sh = (cmd, args) => {
  try {
    return execFileSync(cmd, args, { encoding: "utf8", timeout: 5000 });
  } catch {
    return "";
  }
};
const windows = () =>
  sh("wmctrl", ["-l"])
    .split("\n")
    .filter(Boolean)
    .map((line) => Number.parseInt(line.split(/\s+/)[0], 16));

const oneKiB = (() => {
  let text = "# Weekly plan\n\nThe team ships the **editor** this week; the notes below list what is left.\n\n";
  text += "- finish the *visual* mode\n- write the tests\n- measure the open time\n\n";
  text += "| Task | Owner | Due |\n| --- | --- | --- |\n| docs | Ana | Mon |\n| tests | Ben | Tue |\n\n";
  while (text.length < 1024 - 60) text += "Another paragraph of plain notes about the plan and its steps. ";
  return text.slice(0, 1023) + "\n";
})();
// The largest text a copy may hold: 524,288 UTF-8 bytes of Markdown paragraphs.
const largest = (() => {
  const line = "A line of a long copy, written as plain Markdown paragraphs.\n\n";
  const text = line.repeat(Math.floor(524_288 / line.length));
  return text + "x".repeat(524_288 - text.length);
})();
if (Buffer.byteLength(largest) !== 524_288) throw new Error("fixture size");

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const mid = s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  return { p50: mid, max: s[s.length - 1] };
};

const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), "tandrill-bench-editor."));
process.env.TANDRILL_DATA_DIR = dataDir;
const driver = await Driver.start();
try {
  await driver.newSession(program, ["--automation"]);
  await until("main's page", () => driver.run(`return !!document.getElementById("root")?.firstElementChild;`).catch(() => false));
  const mainHandle = await driver.request("GET", `/session/${driver.session}/window`);
  const handles = () => driver.request("GET", `/session/${driver.session}/window/handles`);
  const mainWindows = new Set(await until("main listed", () => (windows().length ? windows() : null)));

  const fixtures = [{ name: "1 KiB Markdown", text: oneKiB }];
  if (!small) fixtures.push({ name: "524,288 bytes", text: largest });
  for (const f of fixtures) {
    f.id = newId();
    await invokeFromPage(driver, "items_create", { item: { id: f.id, source: "manual", text: f.text } });
  }

  const rows = [];
  for (const f of fixtures)
    for (const mode of small ? ["visual"] : ["visual", "markdown"]) {
      await driver.run(`localStorage.setItem("focused_editor_preferences", JSON.stringify({ mode: args[0] }));`, mode);
      const reply = [];
      const ready = [];
      for (let i = 0; i < runs; i++) {
        const t = await driver.run(
          `const t0 = performance.timeOrigin + performance.now();
           const r = await fetch("ipc://localhost/open_focused_editor", {method: "POST", headers: {"Content-Type": "text/plain"},
             body: JSON.stringify({ target: { kind: "edit", itemId: args[0] } })});
           const t1 = performance.timeOrigin + performance.now();
           if (!r.ok) throw new Error("open: " + await r.text());
           return { t0, t1 };`,
          f.id,
        );
        const editor = await until("the editor's handle", async () => (await handles()).find((h) => h !== mainHandle));
        await driver.request("POST", `/session/${driver.session}/window`, { handle: editor });
        const mark = await until("the ready mark", () =>
          driver
            .run(`const m = performance.getEntriesByName("focused-editor-ready")[0]; return m ? performance.timeOrigin + m.startTime : null;`)
            .catch(() => null),
        );
        await driver.request("POST", `/session/${driver.session}/window`, { handle: mainHandle });
        reply.push(t.t1 - t.t0);
        ready.push(mark - t.t0);
        // The window manager's close request; the clean editor closes at once.
        const id = await until("the editor window", () => windows().find((w) => !mainWindows.has(w)));
        sh("wmctrl", ["-i", "-c", String(id)]);
        await until("the editor closed", async () => (await handles()).length === 1 && !windows().includes(id));
      }
      const r = stats(reply);
      const d = stats(ready);
      rows.push(`| ${f.name} | ${mode} | ${runs} | ${r.p50.toFixed(1)} | ${d.p50.toFixed(1)} | ${d.max.toFixed(1)} |`);
    }

  console.log("| text | mode | runs | open reply ms p50 | ready ms p50 | ready ms max |");
  console.log("|---|---|---|---|---|---|");
  for (const row of rows) console.log(row);
} finally {
  await driver.stop();
  fs.rmSync(dataDir, { recursive: true, force: true });
}
