// The "history" catalog's group for filter badges, chips and dates.
export const filtersMessages = {
  types: {
    text: "Text",
    code: "Code",
    image: "Image",
    link: "Link",
    files: "Files",
    rich_content: "Rich content",
  },
  date: {
    invalid: "Enter a valid date and time.",
    reversed: "The start must come before the end.",
  },
  badge: {
    type: "Filter by type {type}",
    source: "Filter by source {source}",
    sourceLimitReached: "You can filter by up to 20 sources.",
  },
  chip: {
    collections: "{count, plural, one {# collection} other {# collections}}",
  },
} as const;
