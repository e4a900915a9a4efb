// The "history" catalog's group for the hints of an empty history.
export const emptyHistoryMessages = {
  paste: "Press Ctrl+V to save what you copied.",
  contextMenu: "Save text from any page with the context menu.",
  drop: "Drop files or text here to save them.",
  note: "Type a note with the new item button.",
  signIn: "Sign in to see your items from other devices.",
} as const;
