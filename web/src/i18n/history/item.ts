// The "history" catalog's group for activation hints and format warnings of cards.
export const itemMessages = {
  activateCopy: "Press Enter or Space to copy",
  activatePaste: "Press Enter or Space to paste",
  formatsUnavailable: "Some formats unavailable",
} as const;
