// The "history" catalog's group for the item action menu.
export const menuMessages = {
  copyOriginal: "Copy original",
  download: "Download",
  label: "Item actions",
  noLanguages: "No languages found",
  pasteOriginal: "Paste original",
  editInFocusedEditor: "Edit in focused editor",
} as const;
