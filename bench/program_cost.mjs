// The running program's cost, whole program, at an empty history and on the
// store benchmark's histories: start-up to the tray item, idle CPU and native
// wake-ups while hidden (fresh, and after the window was shown and hidden;
// all processes and per process role),
// CPU per captured 20-byte text, and Rss / Pss / Private_Dirty per process
// hidden, shown and after 10 show/hide cycles. The load average is printed
// beside each figure. Run inside tests/support/x11-session:
//
//   program_cost.mjs PROGRAM SUPPORT_DIR FIXTURE_CACHE
//
// FIXTURE_CACHE holds the store benchmark's store-v<N>-<copies>.db files; the
// 10k history is cut from the largest one and kept beside it.
// TANDRILL_BENCH_SMALL: empty and 1,000 copies, 2 s idle windows, 3 copies.
// TANDRILL_COST_IDLE=SECONDS sets the idle window (default 60).
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Driver, enterApp, invokeFromPage } from "../tests/e2e/webdriver.mjs";
import { startCapture } from "../tests/e2e/clipboard.mjs";

const [program, support, cache] = process.argv.slice(2);
if (!program || !support || !cache) throw new Error("usage: program_cost.mjs PROGRAM SUPPORT_DIR FIXTURE_CACHE");
const small = !!process.env.TANDRILL_BENCH_SMALL;
const IDLE_S = Number(process.env.TANDRILL_COST_IDLE ?? (small ? 2 : 60));
const STARTS = small ? 1 : 3;
const COPIES = small ? 3 : 20;
const CYCLES = 10;
const SETTLE_MS = small ? 500 : 3000;
const HZ = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) || 100;

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
const load = () => fs.readFileSync("/proc/loadavg", "utf8").split(" ")[0];

// ---------------------------------------------------------------- fixtures

function fixture(copies) {
  const found = fs
    .readdirSync(cache)
    .map((name) => /^store-v(\d+)-(\d+)\.db$/.exec(name))
    .filter(Boolean)
    .map((m) => ({ file: path.join(cache, m[0]), version: Number(m[1]), copies: Number(m[2]) }))
    .sort((a, b) => b.version - a.version || b.copies - a.copies);
  const exact = found.find((f) => f.copies === copies);
  if (exact) return exact.file;
  const larger = found.find((f) => f.copies > copies);
  if (!larger) throw new Error(`no fixture of ${copies} copies or more in ${cache}`);
  // The newest copies of the larger history; the store's own triggers keep
  // its search index in step with the deletes.
  const cut = path.join(cache, `program-cost-v${larger.version}-${copies}.db`);
  if (!fs.existsSync(cut)) {
    const part = cut + ".part";
    fs.copyFileSync(larger.file, part);
    execFileSync("sqlite3", [
      part,
      `PRAGMA foreign_keys=ON;
       BEGIN;
       DELETE FROM item_tags WHERE item_id NOT IN (SELECT id FROM items ORDER BY rowid DESC LIMIT ${copies});
       DELETE FROM items WHERE rowid NOT IN (SELECT rowid FROM items ORDER BY rowid DESC LIMIT ${copies});
       COMMIT;
       VACUUM;`,
    ]);
    fs.renameSync(part, cut);
  }
  return cut;
}

function freshHome(copies) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "tandrill-cost-home."));
  const data = path.join(home, "data");
  fs.mkdirSync(data, { recursive: true, mode: 0o700 });
  if (copies > 0) fs.copyFileSync(fixture(copies), path.join(data, "tandrill.db"));
  return {
    home,
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: path.join(home, ".local/share"),
      XDG_CONFIG_HOME: path.join(home, ".config"),
      XDG_CACHE_HOME: path.join(home, ".cache"),
      XDG_STATE_HOME: path.join(home, ".local/state"),
      TANDRILL_DATA_DIR: data,
    },
  };
}

// ---------------------------------------------------------------- processes

function stat(pid) {
  const s = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  const f = s.slice(s.lastIndexOf(")") + 2).split(" ");
  return { comm: s.slice(s.indexOf("(") + 1, s.lastIndexOf(")")), ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) };
}

function descendants(root) {
  const all = [];
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      all.push({ pid: Number(name), ...stat(name) });
    } catch {}
  }
  const out = [];
  const walk = (pid) => {
    for (const p of all.filter((q) => q.ppid === pid)) {
      out.push(p);
      walk(p.pid);
    }
  };
  walk(root);
  return out;
}

// comm is cut to 15 characters: "WebKitWebProces", "WebKitNetworkPr".
const roleOf = (comm) => (comm.startsWith("WebKitWeb") ? "web" : comm.startsWith("WebKitNet") ? "network" : "helper");

// The program and its helpers: the driver's child that runs PROGRAM, and
// everything below it.
function programTree(driver) {
  const native = descendants(driver.child.pid).find((p) => {
    try {
      return fs.readlinkSync(`/proc/${p.pid}/exe`) === program;
    } catch {
      return false;
    }
  });
  if (!native) throw new Error("the program is not running under the driver");
  return [native, ...descendants(native.pid)].map((p) => ({ pid: p.pid, role: p.pid === native.pid ? "native" : roleOf(p.comm) }));
}

const cpuTicks = (tree) =>
  tree.reduce((sum, p) => {
    try {
      return sum + stat(p.pid).ticks;
    } catch {
      return sum;
    }
  }, 0);

// Context switches per thread; threads that come or go between two samples
// are left out of the difference.
function switches(pid) {
  const per = new Map();
  for (const t of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      const s = fs.readFileSync(`/proc/${pid}/task/${t}/status`, "utf8");
      per.set(t, Number(/\nvoluntary_ctxt_switches:\s+(\d+)/.exec(s)[1]) + Number(/nonvoluntary_ctxt_switches:\s+(\d+)/.exec(s)[1]));
    } catch {}
  }
  return per;
}

const switchesSince = (before, after) => {
  let n = 0;
  for (const [t, v] of after) if (before.has(t)) n += v - before.get(t);
  return n;
};

function memory(tree) {
  const per = {};
  for (const p of tree) {
    let text;
    try {
      text = fs.readFileSync(`/proc/${p.pid}/smaps_rollup`, "utf8");
    } catch {
      continue;
    }
    const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, "m").exec(text)?.[1] ?? 0);
    const m = (per[p.role] ??= { rss: 0, pss: 0, dirty: 0 });
    m.rss += kb("Rss");
    m.pss += kb("Pss");
    m.dirty += kb("Private_Dirty");
  }
  return per;
}

// Idle CPU (% of one core) and wake-ups per second (context switches of
// every thread) over `seconds`, for the whole program and per role (the
// native process, its web processes, the network process).
async function idle(driver, seconds) {
  const tree = programTree(driver);
  const roles = [...new Set(tree.map((p) => p.role))];
  const ticks0 = new Map(tree.map((p) => [p.pid, cpuTicks([p])]));
  const w0 = new Map(tree.map((p) => [p.pid, switches(p.pid)]));
  const t0 = performance.now();
  await sleep(seconds * 1000);
  const wall = (performance.now() - t0) / 1000;
  const out = { cpu: 0, wakeups: 0, role: {} };
  for (const role of roles) out.role[role] = { cpu: 0, wakeups: 0 };
  for (const p of tree) {
    let cpu = 0;
    let woke = 0;
    try {
      cpu = (100 * (stat(p.pid).ticks - ticks0.get(p.pid))) / HZ / wall;
      woke = switchesSince(w0.get(p.pid), switches(p.pid)) / wall;
    } catch {
      continue;  // gone during the window
    }
    out.cpu += cpu;
    out.wakeups += woke;
    out.role[p.role].cpu += cpu;
    out.role[p.role].wakeups += woke;
  }
  return out;
}

const idleRows = (copies, when, r) => {
  row(copies, `idle hidden, ${when}, ${IDLE_S} s: CPU % of a core (all processes)`, r.cpu.toFixed(2));
  row(copies, `idle hidden, ${when}: wake-ups / s (all processes)`, r.wakeups.toFixed(1));
  for (const role of ["native", "web", "network", "helper"]) {
    if (!r.role[role]) continue;
    row(copies, `idle hidden, ${when}, ${role}: CPU % / wake-ups / s`, `${r.role[role].cpu.toFixed(2)} / ${r.role[role].wakeups.toFixed(1)}`);
  }
};

// ---------------------------------------------------------------- one history

const rows = [];
const row = (copies, measure, value) => rows.push({ copies, measure, value, load: load() });
const mb = (kb) => (kb / 1024).toFixed(1);
const memRows = (copies, when, m) => {
  let pss = 0;
  for (const role of ["native", "web", "network", "helper"]) {
    if (!m[role]) continue;
    pss += m[role].pss;
    row(copies, `memory ${when}, ${role}: Rss / Pss / Private_Dirty MB`, `${mb(m[role].rss)} / ${mb(m[role].pss)} / ${mb(m[role].dirty)}`);
  }
  row(copies, `memory ${when}, whole program Pss MB`, mb(pss));
  return pss;
};

async function startups(copies, record) {
  const times = [];
  const registrations = () => (fs.existsSync(record) ? fs.readFileSync(record, "utf8").split("\n").length - 1 : 0);
  for (let i = 0; i < STARTS; i++) {
    const { home, env } = freshHome(copies);
    const before = registrations();
    const t0 = performance.now();
    const child = spawn(program, [], { env, stdio: "ignore" });
    const exited = new Promise((ok) => child.on("exit", ok));
    while (registrations() <= before) {
      if (child.exitCode !== null) throw new Error(`the program exited ${child.exitCode} before its tray item`);
      await sleep(2);
    }
    times.push(performance.now() - t0);
    child.kill("SIGTERM");
    await exited;
    fs.rmSync(home, { recursive: true, force: true });
  }
  times.sort((a, b) => a - b);
  row(copies, `start-up to the tray item, p50 of ${STARTS} (min-max) ms`, `${times[(times.length - 1) >> 1].toFixed(1)} (${times[0].toFixed(1)}-${times.at(-1).toFixed(1)})`);
}

async function running(copies) {
  const { home, env } = freshHome(copies);
  const saved = { ...process.env };
  Object.assign(process.env, env);
  // The first start on a fresh profile walks the user through setup, which
  // shows the window; it runs in a session of its own. The measured start is
  // the next one, as every later start is: its window not shown. The page's
  // stored setup reaches the disk a moment after it is written, so a start
  // that shows setup again is set up once more.
  let driver;
  for (let attempt = 1; ; attempt++) {
    driver = await Driver.start();
    try {
      await driver.newSession(program, ["--automation"]);
      await enterApp(driver);
      await sleep(SETTLE_MS);
    } finally {
      await driver.stop();
    }
    driver = await Driver.start();
    await driver.newSession(program, ["--automation"]);
    while (!(await driver.run(`return !!document.querySelector('[data-route]');`).catch(() => false))) await sleep(50);
    await sleep(SETTLE_MS);
    const seen = await driver.run(`return document.visibilityState;`);
    const history = await driver.run(`return !!document.querySelector('[data-route="history"]');`);
    if (history && seen === "hidden" && (await invokeFromPage(driver, "plugin:window|is_visible", {})) === false) break;
    await driver.stop();
    if (attempt === 3) throw new Error(`the window of a set-up profile's start is not hidden (the page sees "${seen}")`);
  }
  try {
    await driver.run(`
      window.__changes = 0;
      const handler = window.__TANDRILL_SHELL__.callbacks.register(() => { window.__changes++; });
      const r = await fetch("ipc://localhost/" + encodeURIComponent("plugin:event|listen"), {method: "POST",
        body: JSON.stringify({event: "items_changed", handler})});
      if (!r.ok) throw new Error("listen: " + await r.text());`);
    await startCapture(driver, home);
    await sleep(SETTLE_MS);

    const fresh = await idle(driver, IDLE_S);
    idleRows(copies, "fresh", fresh);
    const hiddenPss = memRows(copies, "hidden", memory(programTree(driver)));

    // CPU per capture: each copy waits for the store's change before the next.
    const tree = programTree(driver);
    const c0 = cpuTicks(tree);
    const t0 = performance.now();
    const owners = [];
    for (let i = 0; i < COPIES; i++) {
      const before = await driver.run(`return window.__changes;`);
      const file = path.join(home, `copy-${i}`);
      fs.writeFileSync(file, `program cost ${String(i).padStart(7, "0")}`.slice(0, 20));
      owners.push(spawn("xclip", ["-selection", "clipboard", "-t", "text/plain", "-i", file], { stdio: "ignore" }));
      while ((await driver.run(`return window.__changes;`)) <= before) await sleep(20);
      while (owners.length > 2) owners.shift().kill();
    }
    const wall = (performance.now() - t0) / 1000;
    const captureCpu = (cpuTicks(tree) - c0) / HZ - (fresh.cpu / 100) * wall;
    row(copies, `CPU per 20-byte text capture, all processes, ${COPIES} copies (idle rate taken off) ms`, ((1000 * captureCpu) / COPIES).toFixed(1));
    for (const o of owners) o.kill();

    await invokeFromPage(driver, "plugin:window|show", {});
    await sleep(SETTLE_MS);
    memRows(copies, "shown", memory(programTree(driver)));
    await invokeFromPage(driver, "hide_window", {});
    await sleep(SETTLE_MS);
    const after = await idle(driver, IDLE_S);
    idleRows(copies, "after one show and hide", after);

    for (let i = 0; i < CYCLES; i++) {
      await invokeFromPage(driver, "plugin:window|show", {});
      await sleep(300);
      await invokeFromPage(driver, "hide_window", {});
      await sleep(300);
    }
    await sleep(SETTLE_MS);
    const cycledPss = memRows(copies, `hidden after ${CYCLES} show/hide cycles`, memory(programTree(driver)));
    row(copies, `Pss growth after ${CYCLES} cycles %`, ((100 * (cycledPss - hiddenPss)) / hiddenPss).toFixed(1));
  } finally {
    await driver.stop();
    for (const k of Object.keys(process.env)) if (!(k in saved)) delete process.env[k];
    Object.assign(process.env, saved);
    fs.rmSync(home, { recursive: true, force: true });
  }
}

// ---------------------------------------------------------------- the run

const sizes = small ? [0, 1_000] : [0, 10_000, 100_000];
const record = path.join(os.tmpdir(), `tandrill-cost-sni-${process.pid}`);
const watcher = spawn("/usr/bin/python3", [path.join(support, "fake-sni-watcher.py"), record], { stdio: "inherit" });
try {
  while (!fs.existsSync(record + ".ready")) await sleep(20);
  for (const copies of sizes) {
    await startups(copies, record);
    await running(copies);
  }
  console.log("| history | measure | value | load (1 min) |\n|---|---|---|---|");
  for (const r of rows) console.log(`| ${r.copies.toLocaleString("en-US")} | ${r.measure} | ${r.value} | ${r.load} |`);
} finally {
  watcher.kill();
  fs.rmSync(record, { force: true });
  fs.rmSync(record + ".ready", { force: true });
}
