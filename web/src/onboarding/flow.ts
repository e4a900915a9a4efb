// The order of the setup screens and what leaving each one stores.
import type { OnboardingStep } from "../app/steps";
import type { OnboardingState } from "../settings/registry";

export type SetupScreen = OnboardingStep | "done";

export const SETUP_STEPS: readonly OnboardingStep[] = ["account", "shortcut", "system", "ai", "collections"];

export interface Leaving {
  next: SetupScreen;
  /** The setup state stored on leaving, or none. */
  store: OnboardingState | null;
}

/** Where leaving `step` goes; the shortcut step is skipped on hosts that cannot register one. */
export function leaveStep(step: OnboardingStep, shortcutStepOffered: boolean): Leaving {
  switch (step) {
    case "account":
      return { next: shortcutStepOffered ? "shortcut" : "system", store: "account-complete" };
    case "shortcut":
      // The stored shortcut or the skip flag carries this step.
      return { next: "system", store: null };
    case "system":
      return { next: "ai", store: "system-complete" };
    case "ai":
      return { next: "collections", store: "ai-complete" };
    case "collections":
      return { next: "done", store: "complete" };
  }
}

/** How many progress dots are lit on `screen`: the step's position, all five when done. */
export function litDots(screen: SetupScreen): number {
  return screen === "done" ? SETUP_STEPS.length : SETUP_STEPS.indexOf(screen) + 1;
}
