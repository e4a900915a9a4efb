// The preview renderers (highlighter, math, markdown) are large and load on
// first use: none of them may sit in the main page's entry chunk or in a
// chunk that the entry imports statically.
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { expect, test } from "vitest";

const dist = process.env.TANDRILL_WEB_DIST ?? resolve(import.meta.dirname, "../../dist");

// Texts that each renderer's code carries.
const MARKERS = [
  ["katex", "KaTeX parse error"],
  ["lowlight", "is not registered"],
  ["highlight.js", "Language definition for"],
  ["markdown parser", "micromark"],
] as const;

function staticClosure(entry: string): string[] {
  const seen = new Set<string>();
  const visit = (file: string) => {
    if (seen.has(file)) return;
    seen.add(file);
    const code = readFileSync(join(dist, "assets", file), "utf8");
    for (const m of code.matchAll(/(?:from|import)\s*"\.\/([^"]+\.js)"/g)) visit(m[1]!);
  };
  visit(entry);
  return [...seen];
}

test("the main entry and its static imports hold no preview renderer", () => {
  const html = readFileSync(join(dist, "index.html"), "utf8");
  const entry = /<script type="module"[^>]*src="\/assets\/([^"]+\.js)"/.exec(html)?.[1];
  expect(entry).toBeTruthy();
  for (const file of staticClosure(entry!)) {
    const code = readFileSync(join(dist, "assets", file), "utf8");
    for (const [name, marker] of MARKERS) expect(code.includes(marker), `${name} in ${file}`).toBe(false);
  }
});
