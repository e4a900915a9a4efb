// The "history" catalog's group for the labels of copies.
export const copyMessages = {
  created: "{kind} item created",
  imageDated: "Image item, {date}",
  kind: "{kind} item",
  kindDated: "{kind} item, {date}",
  plainDated: "Item, {date}",
  sourceOf: "Source of {kind} item, {date}",
} as const;
