// Start-up times of the real program under Xvfb with a private bus and the
// fake status-notifier watcher: cold starts (spawn to the tray's registration,
// the end of start-up) and second launches (spawn to exit 0), each with a
// fresh HOME. Run inside tests/support/x11-session.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const program = process.argv[2];
const support = process.argv[3];
const runs = process.env.TANDRILL_BENCH_SMALL ? 2 : 10;
const record = path.join(os.tmpdir(), `tandrill-bench-sni-${process.pid}`);

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
const until = async (f) => {
  while (!f()) await sleep(2);
};
const registrations = () => (fs.existsSync(record) ? fs.readFileSync(record, "utf8").split("\n").length - 1 : 0);

function freshEnv() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "tandrill-bench-home."));
  return {
    home,
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: path.join(home, ".local/share"),
      XDG_CONFIG_HOME: path.join(home, ".config"),
      XDG_CACHE_HOME: path.join(home, ".cache"),
      XDG_STATE_HOME: path.join(home, ".local/state"),
    },
  };
}

function start(env) {
  const child = spawn(program, [], { env, stdio: "ignore" });
  const exited = new Promise((ok) => child.on("exit", (code) => ok(code)));
  return { child, exited };
}

async function stop(p, home) {
  p.child.kill("SIGTERM");
  await p.exited;
  fs.rmSync(home, { recursive: true, force: true });
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const mid = s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  return { median: mid, max: s[s.length - 1] };
};

const watcher = spawn("/usr/bin/python3", [path.join(support, "fake-sni-watcher.py"), record], { stdio: "inherit" });
try {
  await until(() => fs.existsSync(record + ".ready"));

  const cold = [];
  for (let i = 0; i < runs; i++) {
    const { home, env } = freshEnv();
    const before = registrations();
    const t0 = performance.now();
    const p = start(env);
    await until(() => registrations() > before);
    cold.push(performance.now() - t0);
    await stop(p, home);
  }

  const second = [];
  const { home, env } = freshEnv();
  const before = registrations();
  const first = start(env);
  await until(() => registrations() > before);
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    const code = await start(env).exited;
    if (code !== 0) throw new Error(`a second launch exited ${code}`);
    second.push(performance.now() - t0);
  }
  await stop(first, home);

  const row = (name, xs) => {
    const { median, max } = stats(xs);
    return `${name.padEnd(16)} ${String(xs.length).padStart(4)} ${median.toFixed(1).padStart(10)} ${max.toFixed(1).padStart(10)}`;
  };
  console.log(`${"startup".padEnd(16)} ${"runs".padStart(4)} ${"median ms".padStart(10)} ${"max ms".padStart(10)}`);
  console.log(row("cold start", cold));
  console.log(row("second launch", second));
} finally {
  watcher.kill();
  fs.rmSync(record, { force: true });
  fs.rmSync(record + ".ready", { force: true });
}
