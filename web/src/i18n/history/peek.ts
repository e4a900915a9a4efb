// The "history" catalog's group for the peek view of source items.
export const peekMessages = {
  back: "Back to previous source",
  error: "Could not load the source.",
  loading: "Loading source…",
  notFound: "Source no longer available",
  title: "Source item",
  titleDated: "Source item · {date}",
} as const;
