// Node has no DOM: the sanitiser cannot run, and the HTML must not pass through unsanitised.
import { expect, it } from "vitest";
import { sanitizeRichHtml } from "./sanitize";

it("gives the empty text where no sanitiser can run", () => {
  expect(sanitizeRichHtml("<p onclick='x()'>a</p><script>alert(1)</script>")).toBe("");
});
