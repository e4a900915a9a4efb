// Texts of item entries and deletion.
import { defineCatalog } from "./catalog";

export const itemsCatalog = defineCatalog("items", {
  itemEntry: {
    selectItem: "Select item",
    deleteItem: "Delete item",
    openMenu: "Open item menu",
    cancel: "Cancel",
    save: "Save",
  },
  provenance: {
    rephrased: "Rephrased",
    ocrExtracted: "Text from image",
    imageDescription: "Image description",
    translated: "Translated",
  },
  deleteDialog: {
    counting: "Counting the matching items...",
    cancel: "Cancel",
    delete: "Delete",
    fallbackError: "Could not finish deletion.",
    partialError: "{message} Some items may already have been deleted. Retry is safe.",
  },
  totals: {
    allMatching: "Are you sure you want to delete all matching items? This action cannot be undone.",
  },
});
