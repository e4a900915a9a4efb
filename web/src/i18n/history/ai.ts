// The "history" catalog's group for the AI actions and their statuses.
export const aiMessages = {
  allow: "Allow AI features",
  consentRequired: "Allow AI features to use AI actions.",
  transient: "Sent to Tandrill AI for this request; not stored.",
  failed: "That request could not be completed. Try again.",
  open: "Open",
  status: {
    describe: "Describing image…",
    ocr: "Extracting text…",
    rephrase: "Rephrasing…",
    translate: "Translating…",
  },
} as const;
