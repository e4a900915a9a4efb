// The "history" catalog's group for the history window's heading and feed.
export const screenMessages = {
  label: "Item history",
  title: "Clipboard history",
} as const;
