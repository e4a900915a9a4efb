// Texts of the account screens; the AI consent dialog's group lives here too.
import { deployment } from "../config/deployment";
import { defineCatalog } from "./catalog";

export const accountCatalog = defineCatalog("account", {
  legal: {
    privacyPolicy: "Privacy Policy",
    // A deployment setting: each build links to its own service's page.
    privacyPolicyUrl: deployment.privacyPolicyUrl,
  },
  deleteAccount: {
    title: "Delete Account",
    message: "Are you sure you want to delete your account? This action cannot be undone and you will lose all your data.",
    cancel: "Cancel",
    confirm: "Delete Account",
  },
  credentialError: {
    title: "Authentication Error",
    message: "Your login session has expired. Please log in again to continue.",
    logInAgain: "Log In Again",
  },
  aiConsent: {
    title: "Allow AI features",
    message: "AI features send content from your items to outside providers to produce results:",
    primaryProvider:
      "{provider} receives content for rephrasing, translation, tags, classification, chat, image text, image descriptions, search interpretation and collection appearance suggestions.",
    classifyProvider: "{provider} receives content for type classification when local detection cannot decide.",
    settingsNote: "You can turn this off at any time in Settings. Until you allow AI features, AI actions stay unavailable.",
    notNow: "Not now",
    allow: "Allow AI features",
    failed: "Could not allow AI features. Try again.",
  },
});
