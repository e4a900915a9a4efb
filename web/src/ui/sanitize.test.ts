// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { cleanStyle, sanitizeRichHtml } from "./sanitize";

describe("sanitizeRichHtml", () => {
  it.each<[string, string, string]>([
    ["keeps text formatting", "<p><b>bold</b> <i>it</i> <u>u</u> <s>s</s> <code>c</code></p>", "<p><b>bold</b> <i>it</i> <u>u</u> <s>s</s> <code>c</code></p>"],
    ["keeps lists and headings", "<h2>T</h2><ul><li>a</li></ul><ol><li>b</li></ol>", "<h2>T</h2><ul><li>a</li></ul><ol><li>b</li></ol>"],
    ["unwraps a tag outside the list, keeping its text", "<section><font color='red'>hi</font></section>", "hi"],
    ["drops a script with its content", "<p>a</p><script>alert(1)</script>", "<p>a</p>"],
    ["drops a style element with its content", "<style>p{color:red}</style><p>a</p>", "<p>a</p>"],
    ["drops a form with its content", "<form><input value='x'>secret</form><p>a</p>", "<p>a</p>"],
    ["drops an iframe with its content", "<iframe src='https://x.test'>inner</iframe>ok", "ok"],
    ["drops an object and an embed with their content", "<object data='x'>fallback</object><embed src='y'>ok", "ok"],
    ["drops svg with its content", "<svg><text>drawn</text><a href='https://x.test'>l</a></svg>ok", "ok"],
    ["drops math with its content", "<math><mi>x</mi></math>ok", "ok"],
    ["drops event handlers", "<p onclick='alert(1)' onmouseover='x()'>a</p>", "<p>a</p>"],
    ["drops class, id, target, srcset and data attributes", "<p class='c' id='i' data-x='1'>a</p><a href='https://x.test' target='_blank'>l</a>", '<p>a</p><a href="https://x.test" rel="noreferrer">l</a>'],
    ["gives every link rel noreferrer, replacing another", "<a href='https://x.test' rel='opener'>l</a>", '<a href="https://x.test" rel="noreferrer">l</a>'],
    ["keeps a mailto link", "<a href='mailto:a@b.test'>m</a>", '<a href="mailto:a@b.test" rel="noreferrer">m</a>'],
    ["drops a javascript link", "<a href='javascript:alert(1)'>l</a>", '<a rel="noreferrer">l</a>'],
    ["drops a javascript link hidden by case and blanks", "<a href=' JaVaScRiPt:alert(1)'>l</a>", '<a rel="noreferrer">l</a>'],
    ["drops a data link", "<a href='data:text/html,<script>x</script>'>l</a>", '<a rel="noreferrer">l</a>'],
    ["drops a relative link", "<a href='/local'>l</a>", '<a rel="noreferrer">l</a>'],
    ["keeps an asset image", "<img src='tandrill-asset:abc_-1' alt='pic'>", '<img src="tandrill-asset:abc_-1" alt="pic">'],
    ["drops an http image source", "<img src='http://x.test/a.png' alt='a'>", '<img alt="a">'],
    ["drops a data image source", "<img src='data:image/png;base64,iVBORw0KGgo='>", "<img>"],
    ["drops an asset source with a bad id", "<img src='tandrill-asset:../x'><img src='tandrill-asset:" + "a".repeat(65) + "'>", "<img><img>"],
    ["drops srcset", "<img src='tandrill-asset:a' srcset='https://x.test/a.png 2x'>", '<img src="tandrill-asset:a">'],
    ["rewrites allowed style declarations", "<span style='font-weight: 700;color:#FFF'>a</span>", '<span style="font-weight: 700; color: #FFF">a</span>'],
    ["keeps only the allowed declarations", "<span style='position:fixed; font-style: italic; top: 0'>a</span>", '<span style="font-style: italic">a</span>'],
    ["removes a style that keeps nothing", "<span style='color: red; font-size: 60px'>a</span>", "<span>a</span>"],
    ["refuses expression() and url()", "<p style='color: expression(alert(1)); background-color: url(https://x.test/a)'>a</p>", "<p>a</p>"],
    ["keeps rgb, rgba and sizes in range", "<p style='color: rgb(1, 2, 3); background-color: rgba(0,0,0,.5); font-size: 12pt'>a</p>", '<p style="color: rgb(1, 2, 3); background-color: rgba(0,0,0,.5); font-size: 12pt">a</p>'],
    ["refuses an alpha above 1 and a size below 8", "<p style='background-color: rgba(0,0,0,2); font-size: 7px; text-align: middle'>a</p>", "<p>a</p>"],
    ["keeps table spans of 1 to 999", "<table><tbody><tr><td rowspan='2' colspan='999'>x</td></tr></tbody></table>", '<table><tbody><tr><td rowspan="2" colspan="999">x</td></tr></tbody></table>'],
    ["drops spans of 0, 01 and 1000", "<table><tbody><tr><td rowspan='0'>a</td><td colspan='01'>b</td><td rowspan='1000'>c</td></tr></tbody></table>", "<table><tbody><tr><td>a</td><td>b</td><td>c</td></tr></tbody></table>"],
  ])("%s", (_name, input, expected) => {
    expect(sanitizeRichHtml(input)).toBe(expected);
  });
});

describe("cleanStyle", () => {
  it.each([
    ["FONT-WEIGHT: bold", "font-weight: bold"],
    ["font-weight: 950", ""],
    ["text-decoration: line-through; text-decoration: blink", "text-decoration: line-through"],
    ["color: #12345678", "color: #12345678"],
    ["color: #12", ""],
    ["color: #123456789", ""],
    ["font-size: 48px", "font-size: 48px"],
    ["font-size: 8pt", "font-size: 8pt"],
    ["font-size: 49px", ""],
    ["font-size: 12em", ""],
    ["color: #fff !important", ""],
    ["", ""],
  ])("%j → %j", (style, expected) => {
    expect(cleanStyle(style)).toBe(expected);
  });
});
