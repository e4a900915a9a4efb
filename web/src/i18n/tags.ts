// The "tags" catalog: the card's tag footer and the new-tag dialog.
import { defineCatalog } from "./catalog";

export const tagsCatalog = defineCatalog("tags", {
  newTag: {
    placeholder: "Create a new tag",
    add: "Add",
    existing: "Existing tags",
    loading: "Loading tags…",
    loadFailed: "Unable to load tags.",
    empty: "No tags yet.",
    addFailed: "Unable to add this tag",
  },
  itemTags: {
    remove: "Remove {tag}",
    add: "Add new tag",
    filter: "Filter by tag: {tag}",
  },
});
