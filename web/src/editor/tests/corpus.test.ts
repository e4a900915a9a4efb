// @vitest-environment jsdom
// The visual engine held to the visual-mode rule over a corpus of Markdown
// files: each file's verdict is the expected one, every visual file writes
// back to the same tree, and stays savable after a typed word.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { Selection } from "@tiptap/pm/state";
import { afterEach, describe, expect, it } from "vitest";
import { normalizeTree, parseMarkdown, visualVerdict } from "../markdown-tree";
import { createVisualSurface, visualRoundTrip, type VisualSurface } from "../surfaces";

type Expectation = { verdict: "visual" | "sourceOnly"; reason?: string };

const dir = join(import.meta.dirname, "corpus");
const expectations = JSON.parse(readFileSync(join(dir, "expectations.json"), "utf8")) as Record<string, Expectation>;
const files = readdirSync(dir)
  .filter((f) => f.endsWith(".md"))
  .sort();
const read = (file: string) => readFileSync(join(dir, file), "utf8");
const tree = (text: string) => JSON.stringify(normalizeTree(parseMarkdown(text)));

describe("the Markdown corpus", () => {
  it("has one expectation per file, and a reason for each source-only one", () => {
    expect(Object.keys(expectations).sort()).toEqual(files);
    for (const [file, e] of Object.entries(expectations))
      if (e.verdict === "sourceOnly") expect(e.reason, file).toMatch(/\w/);
  });

  it.each(files)("%s gets its expected verdict", (file) => {
    expect(visualVerdict(read(file), visualRoundTrip)).toBe(expectations[file]!.verdict);
  });

  const visual = files.filter((f) => expectations[f]?.verdict === "visual");
  let surface: VisualSurface | null = null;
  afterEach(() => {
    surface?.destroy();
    surface = null;
  });

  it.each(visual)("%s writes back to the same tree, and a typed word keeps a current text", (file) => {
    const text = read(file);
    expect(tree(visualRoundTrip(text))).toBe(tree(text));

    const parent = document.createElement("div");
    document.body.append(parent);
    surface = createVisualSurface(parent, { text, spellcheck: false, onChange: () => undefined });
    expect(surface.currentText()).toBe(text);
    const { engine } = surface;
    engine.view.dispatch(engine.state.tr.setSelection(Selection.atEnd(engine.state.doc)));
    engine.view.dispatch(engine.state.tr.insertText(" appended"));
    const current = surface.currentText();
    expect(current).not.toBeNull();
    expect(current).toContain("appended");
    expect(surface.changedFrom(text)).toBe(true);
  });
});
