import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import CodeView, { knownLanguage } from "./code-view";
import MarkdownView from "./markdown-view";
import { renderMath } from "./math-view";
import { codePointPrefix } from "./text-limit";

describe("code highlighting", () => {
  it.each([
    ["c++", "c++"],
    ["C#", "c#"],
    ["python", "python"],
    ["ts", "ts"],
    ["not-a-language", null],
    ["", null],
    [null, null],
  ])("%j → %j", (subType, language) => {
    expect(knownLanguage(subType)).toBe(language);
  });

  it("a known language is highlighted, an unknown one stays plain, illegal input does not throw", () => {
    expect(renderToStaticMarkup(<CodeView code={"int main() { return 0; }"} language="c++" />)).toContain('class="hljs-');
    expect(renderToStaticMarkup(<CodeView code={"<b>x</b>"} language="nope" />)).toContain("&lt;b&gt;x&lt;/b&gt;");
    expect(renderToStaticMarkup(<CodeView code={"}}}} @@@ \u0000"} language="json" />)).toContain("@@@");
  });
});

describe("math", () => {
  it("renders valid math and refuses what does not parse or reaches out", () => {
    expect(renderMath("\\frac{a}{b}")).toContain("katex");
    expect(renderMath("\\frac{a}{")).toBeNull();
    expect(renderMath("\\href{https://a.example}{x}") ?? "").not.toContain("href=");
  });
});

describe("markdown", () => {
  const html = (text: string) => renderToStaticMarkup(<MarkdownView text={text} />);
  it.each([
    ["a table", "| a | b |\n|---|---|\n| 1 | 2 |", "<table>", null],
    ["raw HTML is not rendered", "<img src=x onerror=alert(1)><script>x</script>", null, "<img"],
    ["a remote image is dropped", "![x](https://a.example/x.png)", null, "<img"],
    ["a relative image is kept", "![x](pics/a.png)", 'src="pics/a.png"', null],
    ["a data image is kept", "![x](data:image/png;base64,AAAA)", 'src="data:image/png;base64,AAAA"', null],
    ["a javascript link loses its address", "[x](javascript:alert(1))", null, "javascript:"],
  ])("%s", (_name, text, has, hasNot) => {
    const out = html(text);
    if (has) expect(out).toContain(has);
    if (hasNot) expect(out).not.toContain(hasNot);
  });
});

describe("codePointPrefix", () => {
  it.each([
    ["short", "abc", 5, "abc"],
    ["cut", "abcdef", 3, "abc"],
    ["a pair at the cut stays whole", "ab😀cd", 3, "ab😀"],
    ["pairs count once", "😀😀😀😀", 2, "😀😀"],
  ])("%s", (_name, text, max, want) => {
    expect(codePointPrefix(text, max)).toBe(want);
  });
});
