// Boot benchmark on the current dist/: entry sizes as the asset table stores
// them (Brotli quality 11, 22-bit window), bytes loaded before the first
// render, and for index.html the time to the first child of #root over cold
// loads in fresh contexts, with the fake host answering at once.
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { it } from "vitest";
import { FakeDesktopCore, freshDesktop } from "../tests/fake-host/core";
import { ASSET, initScript, IPC, sharedBrowser, wire } from "../tests/browser/harness";
import { serve } from "../tests/browser/server";

const dist = process.env.TANDRILL_WEB_DIST ?? resolve(import.meta.dirname, "../dist");
const loads = Number(process.env.TANDRILL_BENCH_LOADS ?? 20);

const brotli = (bytes: Buffer) =>
  brotliCompressSync(bytes, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_LGWIN]: 22 },
  }).length;

function firstRenderFiles(html: string): { entry: string; all: string[] } {
  const entry = /<script type="module"[^>]*src="([^"]+)"/.exec(html)?.[1] ?? "";
  const links = [...html.matchAll(/<link rel="(?:modulepreload|stylesheet)"[^>]*href="([^"]+)"/g)].map((m) => m[1]!);
  return { entry, all: [entry, ...links] };
}

const percentile = (sorted: number[], p: number) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)]!;

it("boot", { timeout: 600_000 }, async () => {
  const { server, origin } = await serve({ "/": dist });
  try {
    const rows: string[] = [];
    for (const page of ["index.html", "editor.html", "screenshot.html"]) {
      const html = readFileSync(join(dist, page), "utf8");
      const { entry, all } = firstRenderFiles(html);
      const entryBytes = readFileSync(join(dist, entry));
      const before = all.reduce((n, f) => n + brotli(readFileSync(join(dist, f))), 0);
      let timing = "";
      if (page === "index.html") {
        const times: number[] = [];
        const browser = await sharedBrowser();
        for (let i = 0; i < loads; i++) {
          const context = await browser.newContext({ locale: "en-US", timezoneId: "UTC" });
          const fake = new FakeDesktopCore(freshDesktop());
          await context.addInitScript(initScript, { platform: "linux", ipc: IPC, asset: ASSET });
          await context.addInitScript(() => {
            localStorage.setItem("tandrill.entry", '"local"');
            localStorage.setItem("shortcut", '"CONTROL+SHIFT+V"');
            new MutationObserver((_m, observer) => {
              const root = document.getElementById("root");
              if (root?.firstElementChild) {
                (window as unknown as { __firstRender: number }).__firstRender = performance.now();
                observer.disconnect();
              }
            }).observe(document, { childList: true, subtree: true });
          });
          const p = await context.newPage();
          await wire(p, fake, [], [], [], origin);
          await p.goto(`${origin}/index.html`);
          await p.waitForFunction(() => (window as unknown as { __firstRender?: number }).__firstRender !== undefined);
          times.push(await p.evaluate(() => (window as unknown as { __firstRender: number }).__firstRender));
          await context.close();
        }
        times.sort((a, b) => a - b);
        timing = `${percentile(times, 50).toFixed(1)} ms | ${percentile(times, 95).toFixed(1)} ms`;
      }
      // The analytics and error-reporting backends must stay lazy chunks, out of the first render.
      const backends = all.some((f) => /(analytics|error)-backend-/.test(f)) ? "in first render" : "lazy";
      rows.push(`| ${page} | ${entryBytes.length} | ${brotli(entryBytes)} | ${before} | ${timing || "- | -"} | ${backends} |`);
    }
    console.log(
      [
        `boot (${loads} cold loads)`,
        "| page | entry bytes | entry brotli | before first render (brotli) | first render p50 | p95 | telemetry backends |",
        "|---|---|---|---|---|---|---|",
        ...rows,
      ].join("\n"),
    );
  } finally {
    server.close();
  }
});
