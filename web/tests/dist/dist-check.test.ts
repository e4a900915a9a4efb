// Checks the built pages as the shell will serve them: no inline script, every
// referenced file present, no source maps, the common head, an empty root.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { describe, expect, test } from "vitest";

const dist = process.env.TANDRILL_WEB_DIST ?? resolve(import.meta.dirname, "../../dist");

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [relative(dist, path)];
  });
}

const pages = [
  { file: "index.html", title: "Tandrill", entry: "main" },
  { file: "editor.html", title: "Tandrill", entry: "editor" },
  { file: "screenshot.html", title: "Tandrill screenshot", entry: "screenshot" },
];

const attr = (tag: string, name: string) => new RegExp(`\\s${name}="([^"]*)"`).exec(tag)?.[1];
const tags = (html: string, name: string) => html.match(new RegExp(`<${name}\\b[^>]*>`, "g")) ?? [];

describe("dist", () => {
  const all = files(dist);

  test("holds the pages, the start-up script, the icon and hashed entries, and no source maps", () => {
    for (const f of ["index.html", "editor.html", "screenshot.html", "theme-boot.js", "favicon.svg"]) expect(all).toContain(f);
    for (const entry of ["main", "editor", "screenshot"]) {
      expect(all.some((f) => new RegExp(`^assets/${entry}-[A-Za-z0-9_-]{8}\\.js$`).test(f)), entry).toBe(true);
    }
    expect(all.filter((f) => f.endsWith(".map"))).toEqual([]);
    for (const f of all.filter((f) => f.endsWith(".js") || f.endsWith(".css"))) {
      expect(readFileSync(join(dist, f), "utf8"), f).not.toMatch(/sourceMappingURL/);
    }
  });

  test.each(pages)("$file has the common head, an empty root and only file scripts", ({ file, title, entry }) => {
    const html = readFileSync(join(dist, file), "utf8");
    // Only the editor's own fields are spell-checked.
    expect(html).toMatch(file === "editor.html" ? /<html lang="en">/ : /<html lang="en" spellcheck="false">/);
    expect(html).toMatch(/<meta charset="UTF-8"/i);
    expect(html).toContain('<link rel="icon" type="image/svg+xml" href="/favicon.svg"');
    expect(html).toContain('<meta name="viewport" content="width=device-width, initial-scale=1.0"');
    expect(html).toContain(`<title>${title}</title>`);
    expect(html).toMatch(/<div id="root"><\/div>/);
    // No inline event handlers anywhere.
    expect(html).not.toMatch(/<[^>]+\son[a-z]+\s*=/i);

    const scripts = tags(html, "script");
    for (const s of scripts) expect(attr(s, "src"), `inline script in ${file}`).toBeTruthy();
    // The classic start-up script comes first, before the module.
    expect(attr(scripts[0]!, "src")).toBe("/theme-boot.js");
    expect(scripts[0]).not.toMatch(/type="module"/);
    const modules = scripts.filter((s) => /type="module"/.test(s));
    expect(modules).toHaveLength(1);
    expect(attr(modules[0]!, "src")).toMatch(new RegExp(`^/assets/${entry}-`));
    expect(html.indexOf("/theme-boot.js")).toBeLessThan(html.indexOf(attr(modules[0]!, "src")!));

    const refs = [
      ...scripts.map((s) => attr(s, "src")),
      ...tags(html, "link").map((l) => attr(l, "href")),
    ].filter((r): r is string => !!r);
    for (const ref of refs) expect(existsSync(join(dist, ref)), `${file} refers to ${ref}`).toBe(true);
  });

  test("every font and asset a stylesheet names is in dist", () => {
    for (const css of all.filter((f) => f.endsWith(".css"))) {
      const text = readFileSync(join(dist, css), "utf8");
      for (const m of text.matchAll(/url\(\s*["']?([^"')]+)["']?\s*\)/g)) {
        const ref = m[1]!;
        if (ref.startsWith("data:") || ref.startsWith("#") || ref.startsWith("%23")) continue;
        const path = ref.startsWith("/") ? join(dist, ref) : join(dist, css, "..", ref);
        expect(existsSync(path), `${css} refers to ${ref}`).toBe(true);
      }
    }
  });
});
