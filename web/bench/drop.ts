// Drop benchmark on the fixture page in Chromium with the fake host: the time
// from the drop port's call to the capture handed to the subscribers, and the
// peak JS heap while it runs (CDP Runtime.getHeapUsage, sampled).
import { execFileSync } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { it } from "vitest";
import { FakeDesktopCore, freshDesktop } from "../tests/fake-host/core";
import { FakeFiles } from "../tests/fake-host/files";
import { ASSET, initScript, IPC, sharedBrowser, wire } from "../tests/browser/harness";
import { serve } from "../tests/browser/server";

const webDir = resolve(import.meta.dirname, "..");
const smoke = process.env.TANDRILL_BENCH_SMOKE === "1";
const runs = smoke ? 1 : 5;
const CASES = [
  { name: smoke ? "8 files of 256 KiB" : "128 files of 256 KiB", files: smoke ? 8 : 128, images: 0 },
  { name: smoke ? "HTML with 2 data: JPEGs of 4,000×3,000" : "HTML with 12 data: JPEGs of 4,000×3,000", files: 0, images: smoke ? 2 : 12 },
];

type Page = Awaited<ReturnType<Awaited<ReturnType<typeof sharedBrowser>>["newPage"]>>;

/** Builds the transfer in the page and drops it; gives the ms from drop to hand-over. */
async function dropOnce(page: Page, files: number, images: number): Promise<number> {
  const before = await page.evaluate(() => (window as unknown as { __done: number }).__done);
  await page.evaluate(
    ({ files, images }) => {
      const data = new DataTransfer();
      for (let i = 0; i < files; i++) {
        const bytes = new Uint8Array(256 * 1024);
        for (let j = 0; j < bytes.length; j += 4096) bytes[j] = (i + j) & 0xff;
        data.items.add(new File([bytes], `file-${i}.bin`, { type: "application/octet-stream" }));
      }
      if (images > 0) {
        const canvas = document.createElement("canvas");
        canvas.width = 4000;
        canvas.height = 3000;
        const g = canvas.getContext("2d")!;
        const parts: string[] = [];
        for (let i = 0; i < images; i++) {
          g.fillStyle = `hsl(${i * 30} 60% 50%)`;
          g.fillRect(0, 0, 4000, 3000);
          g.fillStyle = "#fff";
          for (let k = 0; k < 200; k++) g.fillRect((k * 97) % 4000, (k * 61) % 3000, 40, 40);
          parts.push(`<p>Image ${i}</p><img src="${canvas.toDataURL("image/jpeg", 0.85)}">`);
        }
        data.setData("text/html", parts.join(""));
      }
      document.getElementById("target")!.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
    },
    { files, images },
  );
  await page.waitForFunction((n) => (window as unknown as { __done: number }).__done > n, before, { timeout: 300_000 });
  const errors = await page.evaluate(() => (window as unknown as { __dropErrors: string[] }).__dropErrors);
  if (errors.length) throw new Error(`drop failed: ${errors.join("; ")}`);
  return page.evaluate(() => {
    const t = (window as unknown as { __timings: { dropped: number; delivered?: number }[] }).__timings;
    const last = t[t.length - 1]!;
    return last.delivered! - last.dropped;
  });
}

const percentile = (sorted: number[], p: number) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)]!;

it("drop", { timeout: 900_000 }, async () => {
  const fixtures = resolve(webDir, "node_modules/.tandrill-fixtures");
  execFileSync("npx", ["vite", "build", "--config", "tests/browser/fixtures/vite.config.ts", "--logLevel", "error"], {
    cwd: webDir,
    env: { ...process.env, TANDRILL_FIXTURE_OUT: fixtures },
    stdio: "inherit",
  });
  const { server, origin } = await serve({ "/fixtures/": fixtures });
  const browser = await sharedBrowser();
  const rows: string[] = [];
  try {
    for (const c of CASES) {
      const times: number[] = [];
      let peak = 0;
      for (let run = 0; run < runs; run++) {
        const root = await mkdtemp(join(tmpdir(), "tandrill-drop-bench-"));
        const files = new FakeFiles(root);
        await files.prepare();
        const fake = new FakeDesktopCore(freshDesktop()).useFiles(files);
        const context = await browser.newContext();
        try {
          await context.addInitScript(initScript, { platform: "linux", ipc: IPC, asset: ASSET });
          const page = await context.newPage();
          await wire(page, fake, [], [], [], origin);
          await page.goto(`${origin}/fixtures/drop.html`);
          const cdp = await context.newCDPSession(page);
          let sampling = true;
          const sampler = (async () => {
            while (sampling) {
              const usage = (await cdp.send("Runtime.getHeapUsage").catch(() => null)) as { usedSize: number } | null;
              if (usage) peak = Math.max(peak, usage.usedSize);
              await new Promise((ok) => setTimeout(ok, 10));
            }
          })();
          try {
            times.push(await dropOnce(page, c.files, c.images));
          } finally {
            sampling = false;
            await sampler;
          }
        } finally {
          await context.close();
          await rm(root, { recursive: true, force: true });
        }
      }
      times.sort((a, b) => a - b);
      rows.push(`| ${c.name} | ${runs} | ${percentile(times, 50).toFixed(1)} ms | ${times[times.length - 1]!.toFixed(1)} ms | ${(peak / 1024 / 1024).toFixed(1)} MiB |`);
    }
  } finally {
    server.close();
  }
  console.log(["drop (fixture page, fake host)", "| case | runs | p50 | max | peak JS heap |", "|---|---|---|---|---|", ...rows].join("\n"));
});
