// Texts of dialogs and the checklist picker.
import { defineCatalog } from "./catalog";

export const uiCatalog = defineCatalog("ui", {
  autocompleteChecklist: {
    search: "Search…",
    remove: "Remove {label}",
    clear: "Clear",
    none: "None",
    empty: "No options available.",
    noMatches: "No matching options.",
  },
  dialog: {
    close: "Close dialog",
  },
});
