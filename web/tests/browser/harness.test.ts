// The harness itself: the policy guard sees a violation where there is one.
import { expect, it } from "vitest";
import { origin, useSession } from "./harness";

const s = useSession({ expectViolation: true });

it("reports the inline script of the fixture page as a policy violation", async () => {
  const { page } = s.current;
  await page.goto(`${origin()}/fixtures/inline.html`);
  await expect.poll(() => s.current.violations()).toEqual([expect.stringMatching(/^script-src/)]);
  expect(await page.evaluate(() => document.body.dataset.inlineRan)).toBeUndefined();
});
