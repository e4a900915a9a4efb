// The "history" catalog's group for the notices of pasted content.
export const toastMessages = {
  pasted: "Saved to Tandrill",
  pasteFailed: "Couldn't save what you pasted",
} as const;
