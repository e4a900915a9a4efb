// Searching the history in the real program on a large store: keystrokes in
// the search field to the first page of the new key, then the Tags view to its
// first options. Run inside tests/support/x11-session with TANDRILL_PROGRAM and
// TANDRILL_FEED_CACHE (the store benchmark's fixture cache). Times are printed, never asserted.
import fs from "node:fs";
import path from "node:path";
import { it } from "vitest";
import { Driver, enterApp, invokeFromPage } from "../../tests/e2e/webdriver.mjs";

const small = process.env.TANDRILL_BENCH_SMALL === "1";
const COPIES = small ? 1_000 : 100_000;
const MARK = "tandrill:feed-first-page";

const percentile = (sorted: number[], p: number) => sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))]!;
const fmt = (n: number) => n.toFixed(1);

function fixture(): string {
  const cache = process.env.TANDRILL_FEED_CACHE;
  if (!cache) throw new Error("TANDRILL_FEED_CACHE names the store benchmark's fixture cache");
  const pattern = new RegExp(`^store-v(\\d+)-${COPIES}\\.db$`);
  const found = fs
    .readdirSync(cache)
    .map((name) => ({ name, version: Number(pattern.exec(name)?.[1] ?? NaN) }))
    .filter((f) => Number.isFinite(f.version))
    .sort((a, b) => b.version - a.version)[0];
  if (!found) throw new Error(`no ${COPIES}-copy fixture in ${cache}: run the store benchmark first`);
  return path.join(cache, found.name);
}

/** The most frequent word of the sampled copies, and one that occurs once. */
function pickWords(texts: string[]): { common: string; rare: string } {
  const counts = new Map<string, number>();
  for (const text of texts) for (const w of new Set(text.toLowerCase().match(/[a-z]{5,}/g) ?? [])) counts.set(w, (counts.get(w) ?? 0) + 1);
  const sorted = [...counts].sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : 1));
  if (sorted.length === 0) throw new Error("the fixture's copies hold no words to search");
  return { common: sorted[0]![0], rare: sorted[sorted.length - 1]![0] };
}

const swapNeighbours = (word: string) => {
  const i = Math.floor(word.length / 2) - 1;
  return word.slice(0, i) + word[i + 1] + word[i] + word.slice(i + 2);
};

interface Row {
  name: string;
  keystrokes: number;
  times: number[];
  stale: number;
}

it("search", { timeout: 900_000 }, async () => {
  const program = process.env.TANDRILL_PROGRAM;
  if (!program) throw new Error("TANDRILL_PROGRAM names the program");
  const dir = fs.mkdtempSync(path.join(process.env.HOME!, "search-bench-"));
  const data = path.join(dir, "data");
  fs.mkdirSync(data, { recursive: true, mode: 0o700 });
  fs.copyFileSync(fixture(), path.join(data, "tandrill.db"));
  process.env.TANDRILL_DATA_DIR = data;

  const driver = await Driver.start();
  const d = driver as unknown as { request(method: string, path: string, body?: unknown): Promise<Record<string, string>>; session: string };
  try {
    await driver.newSession(program, ["--automation"]);
    await enterApp(driver);
    await invokeFromPage(driver, "plugin:window|show", {});

    // A sample of the newest copies, page by page, to pick the words from.
    const texts: string[] = [];
    let request: Record<string, unknown> = {};
    for (let i = 0; i < 20; i++) {
      const page = await invokeFromPage<{ items: { text?: string | null }[]; nextCursor?: string | null }>(driver, "items_get_page", { request, filter: {} });
      texts.push(...page.items.map((item) => item.text ?? ""));
      if (!page.nextCursor) break;
      request = { cursor: page.nextCursor };
    }
    const { common, rare } = pickWords(texts);
    const cases: [string, string][] = small ? [["common word", common]] : [["common word", common], ["rare word", rare], ["typo", swapNeighbours(common)]];

    // Each mark names the search of the page it shows; a mark for any other
    // search than the newest asked for is a stale page.
    await driver.run(`
      window.__search = { asked: "", inputs: [], marks: [], stale: 0 };
      const field = document.querySelector("[data-history-search]");
      field.addEventListener("input", () => { window.__search.asked = field.value; window.__search.inputs.push({ value: field.value, at: performance.now() }); });
      new PerformanceObserver((list) => {
        for (const m of list.getEntries()) {
          if (m.name !== "${MARK}") continue;
          const search = m.detail?.search ?? "";
          window.__search.marks.push({ search, at: m.startTime });
          if (search !== window.__search.asked) window.__search.stale++;
        }
      }).observe({ entryTypes: ["mark"] });`);
    const element = await d.request("POST", `/session/${d.session}/element`, { using: "css selector", value: "[data-history-search]" });
    const fieldId = Object.values(element)[0]!;
    const send = (text: string) => d.request("POST", `/session/${d.session}/element/${fieldId}/value`, { text });
    const waitForMark = (search: string) =>
      driver.run(
        `const [search] = args;
         for (let i = 0; i < 3000; i++) {
           const s = window.__search;
           const input = [...s.inputs].reverse().find((x) => x.value === search);
           const mark = input && s.marks.find((m) => m.search === search && m.at >= input.at);
           if (mark) return mark.at - input.at;
           await new Promise((ok) => setTimeout(ok, 5));
         }
         return null;`,
        search,
      ) as Promise<number | null>;

    const rows: Row[] = [];
    for (const [name, word] of cases) {
      const staleBefore = await driver.run<number>(`return window.__search.stale;`);
      const times: number[] = [];
      for (let i = 1; i <= word.length; i++) {
        await send(word[i - 1]!);
        const t = await waitForMark(word.slice(0, i));
        if (t !== null) times.push(t);
      }
      const stale = (await driver.run<number>(`return window.__search.stale;`)) - staleBefore;
      rows.push({ name: `${name} "${word}"`, keystrokes: word.length, times: times.sort((a, b) => a - b), stale });
      await send("\uE00C");
      await waitForMark("");
    }

    const tags = await driver.run<number>(`
      document.querySelector("[data-filter-button]").click();
      for (let i = 0; i < 400 && !document.querySelector("[data-menu-row=tags]"); i++) await new Promise((ok) => setTimeout(ok, 5));
      const start = performance.now();
      document.querySelector("[data-menu-row=tags]").click();
      // The first page is in once options show, or a status other than loading does.
      for (;;) {
        const view = document.querySelector("[data-picker-view=tags]");
        const status = view?.querySelector("[role=status]");
        if (view && (view.querySelector("[data-option]") || (status && status.textContent !== "Loading"))) break;
        await new Promise((ok) => requestAnimationFrame(ok));
      }
      return performance.now() - start;`);

    const line = (r: Row) =>
      r.times.length === 0
        ? `| ${r.name} | ${r.keystrokes} | – | – | – | ${r.stale} |`
        : `| ${r.name} | ${r.keystrokes} | ${fmt(percentile(r.times, 50))} | ${fmt(percentile(r.times, 95))} | ${fmt(r.times[r.times.length - 1]!)} | ${r.stale} |`;
    console.log(
      [
        `search on ${COPIES.toLocaleString("en-US")} copies`,
        "| case | keystrokes | p50 ms | p95 ms | max ms | stale pages shown |",
        "|---|---|---|---|---|---|",
        ...rows.map(line),
        `| Tags view: open to its first page of options | – | ${fmt(tags)} | ${fmt(tags)} | ${fmt(tags)} | – |`,
      ].join("\n"),
    );
  } finally {
    await driver.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
