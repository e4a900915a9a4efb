// The "history" catalog's group for the collections step of first-run setup.
export const collectionsSetupMessages = {
  title: "Make a collection",
  description: "Keep related clips together.",
  work: "Work",
  ideas: "Ideas",
  references: "References",
  savedHeading: "Made here",
  created: "Collection created: {name}",
  removed: "Collection removed: {name}",
  error: "Could not add the collection. Try again.",
  skip: "Skip for now",
  continue: "Continue",
} as const;
