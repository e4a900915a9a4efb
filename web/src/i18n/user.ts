// Texts of the text input.
import { defineCatalog } from "./catalog";

export const userCatalog = defineCatalog("user", {
  field: {
    required: "Required",
  },
});
