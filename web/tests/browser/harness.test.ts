// The harness itself: its guards see a fault where there is one.
import { describe, expect, it } from "vitest";
import { origin, sessionFaults, useSession } from "./harness";

describe("policy guard", () => {
  const s = useSession({ expectViolation: true });

  it("reports the inline script of the fixture page as a policy violation", async () => {
    const { page } = s.current;
    await page.goto(`${origin()}/fixtures/inline.html`);
    await expect.poll(() => s.current.violations()).toEqual([expect.stringMatching(/^script-src/)]);
    expect(await page.evaluate(() => document.body.dataset.inlineRan)).toBeUndefined();
  });
});

describe("missing-message guard", () => {
  const s = useSession({ expectMissingMessage: true });

  it("fails a test whose page logs a key without a text, and only such a test", async () => {
    const { page } = s.current;
    await page.goto(`${origin()}/index.html`);
    await expect.poll(() => page.locator("[data-route]").count()).toBeGreaterThan(0);
    // A clean page has nothing against it, with or without the exemption.
    expect(await sessionFaults(s.current)).toEqual([]);
    // The translator's own form of the line: console.error with the lead text, the namespace and the key.
    await page.evaluate(() => console.error("Missing message:", "settings", "settings.nothing"));
    await expect.poll(() => sessionFaults(s.current)).toEqual(["missing messages: Missing message: settings settings.nothing"]);
    // This test asked to be exempt, so its own run passes.
    expect(await sessionFaults(s.current, { expectMissingMessage: true })).toEqual([]);
  });
});
