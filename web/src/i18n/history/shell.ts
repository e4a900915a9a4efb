// The "history" catalog's group for the page shell.
export const shellMessages = {
  skipToContent: "Skip to content",
} as const;
