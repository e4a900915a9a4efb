// The "history" catalog's group for the empty search result.
export const searchMessages = {
  emptyTitle: "No search results",
  emptyDescription: "Try a different search term.",
} as const;
