// Texts of first-run setup (the "onboarding" group of the desktop catalog).
import type { MessageTree } from "./catalog";

export const onboardingMessages = {} satisfies MessageTree;
