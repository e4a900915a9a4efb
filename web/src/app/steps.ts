// Which first-run step is due, if any.
import type { OnboardingState } from "../settings/registry";

export type OnboardingStep = "account" | "shortcut" | "system" | "ai" | "collections";

export function resolveOnboardingStep(
  state: OnboardingState | null,
  entered: boolean,
  shortcutDone: boolean,
): OnboardingStep | null {
  if (state === "complete") return null;
  if (!entered) return "account";
  if (state === null && shortcutDone) return null;
  if (state === "ai-complete") return "collections";
  if (state === "system-complete") return "ai";
  if (shortcutDone) return "system";
  return "shortcut";
}
