// The "history" catalog's group for screenshots taken from the main window:
// the texts of their placeholder cards in the feed.
export const screenshotMessages = {
  pendingSave: "Saving screenshot…",
  pendingExtract: "Extracting text…",
  pendingDescribe: "Describing image…",
} as const;
