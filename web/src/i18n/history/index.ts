// The "history" catalog, assembled from one module per group.
import { defineCatalog } from "../catalog";
import { shellMessages } from "./shell";
import { toastMessages } from "./toast";

export const historyCatalog = defineCatalog("history", {
  shell: shellMessages,
  toast: toastMessages,
});
