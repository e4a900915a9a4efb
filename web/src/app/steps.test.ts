import { describe, expect, it } from "vitest";
import { resolveOnboardingStep } from "./steps";

describe("resolveOnboardingStep", () => {
  it.each([
    ["complete", false, false, null],
    [null, false, true, "account"],
    ["started", false, true, "account"],
    [null, true, true, null],
    ["ai-complete", true, true, "collections"],
    ["system-complete", true, false, "ai"],
    ["started", true, true, "system"],
    ["account-complete", true, true, "system"],
    ["started", true, false, "shortcut"],
    [null, true, false, "shortcut"],
  ] as const)("state %j, entered %s, shortcut done %s → %j", (state, entered, done, step) => {
    expect(resolveOnboardingStep(state, entered, done)).toBe(step);
  });
});
