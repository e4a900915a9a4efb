// Texts of the desktop program's own screens: the uninstall section of the
// settings window and first-run setup.
import { defineCatalog } from "./catalog";
import { onboardingMessages } from "./desktop-onboarding";

export const desktopCatalog = defineCatalog("desktop", {
  uninstall: {
    title: "Uninstall",
    body: "Erase Tandrill and its data from this computer. Items synced to your account stay there.",
    action: "Erase data and uninstall…",
  },
  onboarding: onboardingMessages,
});
