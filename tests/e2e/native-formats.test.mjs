// NATIVE_FORMATS at start-up of the real program: an unknown handler stops
// it with the registry's message, a disabled one only warns.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { test } from "node:test";

const program = process.env.TANDRILL_PROGRAM;

test("an unknown handler id stops start-up with exit status 1", () => {
  const r = spawnSync(program, [], {
    encoding: "utf8",
    timeout: 60000,
    env: { ...process.env, NATIVE_FORMATS: "Image" },
  });
  assert.equal(r.status, 1, r.stdout + r.stderr);
  assert.match(r.stdout, /\[tandrill\] \[ERROR\] Failed to setup app: Unknown native format handler: Image\n/);
  assert.match(r.stderr, /^Failed to setup app: Unknown native format handler: Image$/m);
});

test("a handler whose dependency is not requested is left out with a warning, and the program runs", async () => {
  const app = spawn(program, [], {
    env: { ...process.env, NATIVE_FORMATS: "office-excel,plain-text" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let out = "";
  app.stdout.setEncoding("utf8");
  app.stdout.on("data", (chunk) => (out += chunk));
  app.stderr.pipe(process.stderr);
  const exited = new Promise((ok) => app.on("exit", (code, signal) => ok({ code, signal })));
  try {
    const started = /\[tandrill\] \[INFO\] Tandrill \S+ started\n/;
    const ended = await Promise.race([
      exited,
      (async () => {
        while (!started.test(out)) await new Promise((ok) => setTimeout(ok, 50));
      })(),
    ]);
    assert.equal(ended, undefined, `the program ended before it started: ${JSON.stringify(ended)}\n${out}`);
    assert.ok(
      out.includes(
        "[tandrill_copy_detection::services::native_format::registry] [WARN] " +
          "Native format office-excel disabled: dependency tsv-table is disabled\n",
      ),
      out,
    );
    assert.ok(!out.includes("Failed to setup app"), out);
    assert.equal(app.exitCode, null);
  } finally {
    if (app.exitCode === null) app.kill("SIGTERM");
    await exited;
  }
});
