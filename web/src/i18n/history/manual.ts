// The "history" catalog's group for creating an item by hand.
export const manualMessages = {
  title: "Create an item",
  text: "Text",
  createError: "Could not create the item. Please try again.",
  cancel: "Cancel",
  create: "Create",
  focusedEditor: "New item in focused editor",
  paste: "Paste what I copied",
  pasteHint: "Press ⌘V or Ctrl+V to save what you copied.",
  note: "Type a note",
  focusedEditorFailed: "Couldn't open the focused editor.",
  focusedEditorBusy: "Close the current focused editor first.",
} as const;
