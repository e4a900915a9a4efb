// The "history" catalog's group for the rewind timeline.
export const rewindMessages = {
  dragLeft: "Drag left to rewind",
  empty: "Save an item to rewind history",
  end: "End",
  handle: "Rewind history",
  loading: "Loading history…",
  now: "Now",
  offset: "−{hours} h",
  offsetDays: "−{days} d",
  range: "Time range",
  start: "Start",
  unavailable: "Rewind unavailable",
  rangeBoth: "{start} – {end}",
  rangeSince: "{start} – {now}",
  rangeUntil: "Until {end}",
} as const;
