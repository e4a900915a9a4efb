// The "history" catalog, assembled from one module per group.
import { defineCatalog } from "../catalog";
import { shellMessages } from "./shell";

export const historyCatalog = defineCatalog("history", {
  shell: shellMessages,
});
