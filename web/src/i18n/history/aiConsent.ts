// The "history" catalog's group for the AI consent card of the settings window.
export const aiConsentMessages = {
  label: "AI features",
  required: "AI tools for your items.",
  allow: "Review and allow",
  revoke: "Turn off",
} as const;
