// The screenshot overlay's start in the real program: from "main"'s
// begin_screenshot_capture call to the overlay page's marks (module start,
// the session's reply, the image decoded, first paint, the present's reply),
// each as ms since the begin call on the pages' shared epoch clock, median
// and max over the rounds. Each round ends the capture from "main".
//
//   node overlay.mjs --header            prints the table's header
//   node overlay.mjs PROGRAM ROOT_PATTERN [SCALE]
//                                        one row for this session's screen,
//                                        the program at GDK_SCALE=SCALE (1)
//
// Run inside tests/support/x11-session (TANDRILL_X11_SCREEN chooses the
// screen); the program gets the scale through the driver's environment.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { Driver } from "../tests/e2e/webdriver.mjs";

const COLUMNS = ["begin replied", "module start", "capture read", "image decoded", "first paint", "presented"];
const MARKS = ["screenshot:module-start", "screenshot:session", "screenshot:decoded", "screenshot:first-paint", "screenshot:presented"];
const cell = (text, width) => String(text).padStart(width);
const widths = [11, 4, 13, ...COLUMNS.map((c) => Math.max(c.length, 15))];
const line = (cells) => `| ${cells.map((c, i) => cell(c, widths[i])).join(" | ")} |`;

if (process.argv[2] === "--header") {
  console.log(line(["screen", "DPR", "staged PNG MB", ...COLUMNS]));
  console.log(`|${widths.map((w) => "-".repeat(w + 2)).join("|")}|`);
  process.exit(0);
}

const [program, rootPattern, scale = "1"] = process.argv.slice(2);
if (!program || !rootPattern) throw new Error("usage: overlay.mjs PROGRAM ROOT_PATTERN");
const rounds = process.env.TANDRILL_BENCH_SMALL ? 1 : 10;
const screen = (process.env.TANDRILL_X11_SCREEN ?? "").split("x").slice(0, 2).join("×");
const staging = path.join(process.env.XDG_DATA_HOME, "app.tandrill.desktop", "clipboard", "staging");

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
async function until(what, f, ms = 60_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await f();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(5);
  }
}
const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const mid = s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  return `${mid.toFixed(0)} / ${s[s.length - 1].toFixed(0)}`;
};

if (execFileSync(rootPattern, ["photo"], { encoding: "utf8" }) !== "ready\n") throw new Error("root_pattern failed");

process.env.GDK_SCALE = scale;
const driver = await Driver.start();
try {
  await driver.newSession(program, ["--automation"]);
  const main = await driver.request("GET", `/session/${driver.session}/window`);
  const switchTo = (handle) => driver.request("POST", `/session/${driver.session}/window`, { handle });
  const handles = () => driver.request("GET", `/session/${driver.session}/window/handles`);
  await driver.run(`while (!document.getElementById("root")?.firstElementChild) await new Promise((ok) => setTimeout(ok, 20));`);
  const invoke = (cmd, args) =>
    driver.run(
      `const [cmd, a] = args;
       const at = performance.timeOrigin + performance.now();
       const r = await fetch("ipc://localhost/" + encodeURIComponent(cmd), {method: "POST", body: JSON.stringify(a), headers: {"Content-Type": "text/plain"}});
       const text = await r.text();
       if (!r.ok) throw new Error(cmd + ": " + text);
       return { at, replied: performance.timeOrigin + performance.now() };`,
      cmd,
      args,
    );

  const columns = COLUMNS.map(() => []);
  let dpr = 0;
  let stagedBytes = 0;
  for (let round = 0; round < rounds; round++) {
    const begin = await invoke("begin_screenshot_capture", { settings: { canExtract: false, canDescribe: false } });
    const staged = fs.readdirSync(staging).filter((n) => n.startsWith("screenshot-"));
    if (staged.length === 1) stagedBytes = fs.statSync(path.join(staging, staged[0])).size;
    const overlay = await until("the overlay's window", async () => (await handles()).find((h) => h !== main));
    await switchTo(overlay);
    const marks = await until("the overlay's marks", () =>
      driver.run(
        `const names = args[0];
         const at = names.map((n) => performance.getEntriesByName(n)[0]);
         if (at.some((m) => !m)) return null;
         return { dpr: devicePixelRatio, at: at.map((m) => performance.timeOrigin + m.startTime) };`,
        MARKS,
      ),
    );
    dpr = marks.dpr;
    columns[0].push(begin.replied - begin.at);
    marks.at.forEach((t, i) => columns[i + 1].push(t - begin.at));
    await switchTo(main);
    await invoke("end_screenshot_capture", { keepPixels: false });
    await until("the overlay closed", async () => (await handles()).length === 1);
    await until("nothing staged", () => fs.readdirSync(staging).every((n) => !n.startsWith("screenshot-")));
  }
  console.log(line([screen, dpr, (stagedBytes / 1e6).toFixed(2), ...columns.map(stats)]));
} finally {
  await driver.stop();
}
