// The road of one copy in the real program under Xvfb: from the selection
// owner's change, seen by an independent XFixes observer, to the page's
// receipt of the "items_changed" upsert of the new copy, both on the wall
// clock. xclip sets distinct texts, then distinct 256×256 PNGs, each once the
// previous copy is stored. Run inside tests/support/x11-session.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";
import { it } from "vitest";
import { startCapture, stopOwners, until, xclip } from "../../tests/e2e/clipboard.mjs";
import { png } from "../../tests/e2e/images.mjs";
import { Driver, enterApp } from "../../tests/e2e/webdriver.mjs";

const small = process.env.TANDRILL_BENCH_SMALL === "1";
const KINDS = [
  { kind: "text", copies: small ? 5 : 100 },
  { kind: "image 256×256", copies: small ? 5 : 20 },
];

const percentile = (sorted: number[], p: number) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)]!;

it("capture road", { timeout: 600_000 }, async () => {
  const program = process.env.TANDRILL_PROGRAM;
  const observerPath = process.env.TANDRILL_SELECTION_OBSERVER;
  if (!program || !observerPath) throw new Error("TANDRILL_PROGRAM and TANDRILL_SELECTION_OBSERVER name the program and the observer");
  const home = process.env.HOME!;
  const dir = fs.mkdtempSync(path.join(home, "road-"));
  process.env.TANDRILL_DATA_DIR = path.join(dir, "data");

  const observer = spawn(observerPath, [], { stdio: ["ignore", "pipe", "inherit"] });
  const owned: number[] = [];
  let ready = false;
  createInterface({ input: observer.stdout! }).on("line", (line) => {
    if (line === "ready") ready = true;
    else owned.push(Number(line));
  });
  const driver = await Driver.start();
  try {
    await until("the observer", async () => ready);
    await driver.newSession(program, ["--automation"]);
    await enterApp(driver);
    await startCapture(driver, dir);
    // Every upsert as the page receives it, on the wall clock.
    await driver.run(`
      window.road = [];
      const handler = window.__TANDRILL_SHELL__.callbacks.register((e) => {
        const p = e.payload;
        if (p && p.kind === "upsert") window.road.push({ at: Date.now(), ids: p.itemIds });
      });
      const r = await fetch("ipc://localhost/" + encodeURIComponent("plugin:event|listen"), {method: "POST",
        body: JSON.stringify({event: "items_changed", handler})});
      if (!r.ok) throw new Error("listen: " + await r.text());`);

    const seenIds = new Set<string>();
    const rows: string[] = [];
    for (const { kind, copies } of KINDS) {
      const times: number[] = [];
      for (let i = 0; i < copies; i++) {
        const file = path.join(dir, `copy-${kind.length}-${i}`);
        if (kind === "text") fs.writeFileSync(file, `road text ${i} ${Date.now()}`);
        else fs.writeFileSync(file, png(256, 256, (i * 11) % 256));
        const before = owned.length;
        const received = (await driver.run<{ at: number; ids: string[] }[]>(`return window.road;`)).length;
        xclip(kind === "text" ? "text/plain" : "image/png", file);
        const start = await until("the owner change", async () => (owned.length > before ? owned[before]! : false));
        const end = await until(`copy ${i} (${kind}) stored`, async () => {
          const road = await driver.run<{ at: number; ids: string[] }[]>(`return window.road;`);
          for (const r of road.slice(received)) if (r.ids.some((id) => !seenIds.has(id))) return r;
          return false;
        });
        for (const id of end.ids) seenIds.add(id);
        times.push(end.at - start);
      }
      times.sort((a, b) => a - b);
      rows.push(`| ${kind} | ${copies} | ${percentile(times, 50)} | ${percentile(times, 95)} | ${times[times.length - 1]} |`);
    }
    console.log(["capture road (owner change to the page's upsert)", "| kind | copies | p50 ms | p95 ms | max ms |", "|---|---|---|---|---|", ...rows].join("\n"));
  } finally {
    stopOwners();
    observer.kill();
    await driver.stop();
  }
});
