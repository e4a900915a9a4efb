// What may leave in an event or a report: the scrubber's rules as a table.
import { describe, expect, it } from "vitest";
import { describeError, scrub, scrubScalars } from "./scrub";

describe("scrub", () => {
  const key = "aB3_-".repeat(8) + "xyz";
  const changed: [string, string][] = [
    ["/home/ana/Tax 2024.pdf", "[path]"],
    ["ENOENT '/home/ana/a.txt'", "ENOENT '[text]'"],
    ["open failed: /home/ana/a.txt, retrying", "open failed: [path], retrying"],
    ["~/notes.md", "[path]"],
    ["asset://localhost/%2Fhome%2Fana%2Fx.png", "[path]"],
    ["file:///home/ana/x", "[path]"],
    ["blob:tandrill://localhost/1f2e", "[path]"],
    ["data:image/png;base64,iVBORw0KGgo=", "[data]"],
    ["Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln", "Bearer [secret]"],
    ["token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln here", "token [secret] here"],
    [key, "[secret]"],
    ["https://bucket.s3.test/k?X-Amz-Signature=ab#f", "https://bucket.s3.test/k"],
    ["https://user:pw@h.example:8443/a/b?q=1", "https://h.example:8443/a/b"],
    ["ana@example.com", "[email]"],
    ['JSON Parse error: Unexpected identifier "hunter2"', 'JSON Parse error: Unexpected identifier "[text]"'],
    ["quoted \u201cmy copy\u201d and `code`", "quoted \u201c[text]\u201d and `[text]`"],
  ];
  it.each(changed)("%j → %j", (text, expected) => {
    expect(scrub(text)).toBe(expected);
  });

  it.each(["tandrill://localhost/assets/main-1a2b3c4d.js:1:2345", "text/html", "https://localhost:3002/api/sync/push", "/tmp alone"])(
    "%j stays",
    (text) => {
      expect(scrub(text)).toBe(text);
    },
  );

  it("cuts to 1,000 characters", () => {
    const text = "word ".repeat(1_000);
    expect(scrub(text)).toBe(text.slice(0, 1_000));
  });
});

describe("what a report may carry", () => {
  it("keeps only scalars of tags and extra, scrubbed", () => {
    expect(scrubScalars({ n: 1, item: { text: "secret" }, list: ["a"], inf: Infinity, ok: true, none: null, at: "/home/a/b" })).toEqual({
      n: 1,
      ok: true,
      none: null,
      at: "[path]",
    });
  });

  it("reads an error's name, message and stack, and of anything else only a message text or its type", () => {
    const error = new TypeError("bad '/home/ana/x'");
    expect(describeError(error)).toEqual({ type: "TypeError", value: "bad '[text]'", stack: error.stack });
    const copy = { text: "my private copy", html: "<b>x</b>", toString: () => "my private copy" };
    const described = describeError(copy);
    expect(described).toEqual({ type: "Error", value: "Non-error rejection: object", stack: null });
    expect(JSON.stringify(described)).not.toContain("private");
    expect(describeError({ message: "quota exceeded" }).value).toBe("quota exceeded");
    expect(describeError("raw text").value).toBe("Non-error rejection: string");
    expect(describeError(null).value).toBe("Non-error rejection: null");
  });
});
