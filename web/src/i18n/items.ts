// Texts of item entries and deletion.
import { defineCatalog, type KeyOf, type TranslatorOf } from "./catalog";

export const itemsCatalog = defineCatalog("items", {
  itemEntry: {
    selectItem: "Select item",
    deleteItem: "Delete item",
    openMenu: "Open item menu",
    cancel: "Cancel",
    save: "Save",
    editLabel: "Edit item text",
    editFailed: "Couldn't save this edit: {message}",
  },
  provenance: {
    rephrased: "Rephrased",
    ocrExtracted: "Text from image",
    imageDescription: "Image description",
    translated: "Translated",
    source: "Source",
    sourceDeleted: "Source deleted",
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

export type ItemsKey = KeyOf<typeof itemsCatalog>;
export type ItemsTranslate = TranslatorOf<typeof itemsCatalog>;
