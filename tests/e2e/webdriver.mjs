// A small W3C WebDriver client over fetch, and the WebKitWebDriver process.
import { spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import net from "node:net";

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

export class Driver {
  constructor(base, child) {
    this.base = base;
    this.child = child;
    this.session = null;
  }

  static async start() {
    const port = await freePort();
    const child = spawn("WebKitWebDriver", [`--port=${port}`], { stdio: ["ignore", "inherit", "inherit"] });
    const driver = new Driver(`http://127.0.0.1:${port}`, child);
    for (;;) {
      try {
        const r = await fetch(driver.base + "/status");
        if (r.ok) break;
      } catch {}
      if (child.exitCode !== null) throw new Error("WebKitWebDriver exited with " + child.exitCode);
      await new Promise((ok) => setTimeout(ok, 50));
    }
    return driver;
  }

  async request(method, path, body) {
    const r = await fetch(this.base + path, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await r.json();
    if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  async newSession(binary, args) {
    const value = await this.request("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
    });
    this.session = value.sessionId;
    return value;
  }

  // Runs `body` (an async function body, with `args` as its arguments) in the page.
  async run(body, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
        .then((value) => done({ value }), (error) => done({ thrown: error instanceof Error ? String(error) : error }));`;
    const r = await this.request("POST", `/session/${this.session}/execute/async`, { script, args });
    if (r && "thrown" in r) throw new Error("page threw: " + JSON.stringify(r.thrown));
    return r?.value;
  }

  // Ends the session, then the driver and the program it started. The
  // driver ends the program once the session is closed, but it may answer
  // the close first; ended before it has done so, it would leave the program
  // running, and the program holds the test's output open, so the test would
  // not end until its timeout. So the program is given time to go, and what
  // is left of it is ended here. Each wait is bounded, so a program that
  // hangs fails the next check (the display goes away with the session)
  // instead of holding the whole test run.
  async stop() {
    const programs = childrenOf(this.child.pid);
    if (this.session) {
      try {
        await fetch(`${this.base}/session/${this.session}`, {
          method: "DELETE",
          signal: AbortSignal.timeout(15000),
        });
      } catch (e) {
        process.stderr.write(`webdriver: closing the session failed: ${e}\n`);
      }
    }
    if (!(await allGone(programs, 10000))) process.stderr.write("webdriver: the program outlived its session by 10 s; ending it\n");
    await end([this.child.pid]);
    await end(programs);
  }
}

/** Whether `pid` runs (a zombie has ended: only its parent's wait is left). */
export function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z";
  } catch {
    return false;
  }
}

/**
 * The processes (zombies too) that run `program` on this test's display;
 * another session's (a developer's own, another test run's) are none of a
 * test's business.
 */
export function programProcesses(program) {
  const display = `DISPLAY=${process.env.DISPLAY}`;
  return fs.readdirSync("/proc").filter((p) => {
    try {
      return (
        /^\d+$/.test(p) &&
        fs.readlinkSync(`/proc/${p}/exe`) === program &&
        fs.readFileSync(`/proc/${p}/environ`, "utf8").split("\0").includes(display)
      );
    } catch {
      return false;
    }
  });
}

/** The processes whose parent is `pid`. */
function childrenOf(pid) {
  if (!pid) return [];
  const out = [];
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      // "pid (comm) state ppid ...", where comm may hold spaces and parentheses.
      const stat = fs.readFileSync(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === pid) out.push(Number(name));
    } catch {}
  }
  return out;
}

async function allGone(pids, ms) {
  const deadline = Date.now() + ms;
  while (pids.some(alive)) {
    if (Date.now() > deadline) return false;
    await new Promise((ok) => setTimeout(ok, 50));
  }
  return true;
}

/** SIGTERM, then SIGKILL after 5 s. */
async function end(pids) {
  const signal = (sig) => {
    for (const pid of pids) {
      try {
        process.kill(pid, sig);
      } catch {}
    }
  };
  signal("SIGTERM");
  if (await allGone(pids, 5000)) return;
  signal("SIGKILL");
  await allGone(pids, 5000);
}

const idAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
// A fresh 21-symbol id, as copies and collections use.
export const newId = () => Array.from(crypto.randomBytes(21), (b) => idAlphabet[b & 63]).join("");

// Starts the program with its item store in `dataDir`, once its page has
// rendered, with a page listener that records every "items_changed".
export async function startRecordingItemChanges(program, dataDir) {
  process.env.TANDRILL_DATA_DIR = dataDir;
  const driver = await Driver.start();
  await driver.newSession(program, ["--automation"]);
  await driver.run(`
    while (!document.getElementById("root")?.firstElementChild) await new Promise((ok) => setTimeout(ok, 20));
    window.seq = [];
    const handler = window.__TANDRILL_SHELL__.callbacks.register((e) => window.seq.push({ event: e.payload }));
    const r = await fetch("ipc://localhost/" + encodeURIComponent("plugin:event|listen"), {method: "POST",
      body: JSON.stringify({event: "items_changed", handler})});
    if (!r.ok) throw new Error("listen: " + await r.text());`);
  return driver;
}

// Invokes from the page and gives every recorded event and the reply in the
// order the page saw them.
export const invokeRecorded = (driver, cmd, args) =>
  driver.run(
    `const [cmd, callArgs] = args;
     window.seq = [];
     const r = await fetch("ipc://localhost/" + encodeURIComponent(cmd), {method: "POST", body: JSON.stringify(callArgs),
       headers: {"Content-Type": "text/plain"}});
     window.seq.push({ reply: { status: r.status, value: JSON.parse(await r.text()) } });
     return window.seq;`,
    cmd,
    args,
  );

// Invokes a command from the page; a refusal throws with its text.
export const invokeFromPage = (driver, cmd, args) =>
  driver.run(
    `const [cmd, a] = args;
     const r = await fetch("ipc://localhost/" + encodeURIComponent(cmd), {method: "POST", body: JSON.stringify(a),
       headers: {"Content-Type": "text/plain"}});
     const text = await r.text();
     if (!r.ok) throw new Error(cmd + ": " + text);
     return JSON.parse(text);`,
    cmd,
    args,
  );

// Seeds an entered user past setup, reloads, and waits for the history window.
export async function enterApp(driver) {
  await driver.run(`
    while (!document.getElementById("root")?.firstElementChild) await new Promise((ok) => setTimeout(ok, 20));
    localStorage.setItem("tandrill.entry", JSON.stringify("local"));
    localStorage.setItem("shortcut", JSON.stringify("CONTROL+SHIFT+V"));
    localStorage.removeItem("tandrill.desktopOnboarding");
    history.replaceState(null, "", "#/");
    setTimeout(() => location.reload(), 0);`);
  for (;;) {
    const ready = await driver.run(`return !!document.querySelector('[data-route="history"]');`).catch(() => false);
    if (ready) return;
    await new Promise((ok) => setTimeout(ok, 50));
  }
}
