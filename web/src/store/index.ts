export * from "./types";
export { createDesktopStore, INVALID_MEMBERS } from "./desktop";
export { ChangeHub, RefreshScheduler, parseItemsChange } from "./changes";
export type { ChangeHandler, RefreshRequest, RefreshSchedulerOptions, Revalidation } from "./changes";
export { updateLoadedPages, type PagesUpdate } from "./pages";
export {
  historyFilterAtom,
  ItemStoreProvider,
  TagStoreProvider,
  useItemStore,
  useItemsChangeHub,
  useItemsScope,
  useTagStore,
  type ItemsScope,
} from "./providers";
