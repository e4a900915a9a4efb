// The item store on the desktop: one native command per operation.
import { ItemStoreError, invokeItemCommand } from "../desktop/errors";
import { listenNative } from "../desktop/listen";
import { normalizeMembers, type CollectionRef, type CollectionSettings } from "../model";
import { parseItemsChange } from "./changes";
import type {
  DesktopStore,
  FilterOptionsRequest,
  ItemCommandInvoke,
  ItemStore,
  NativeListen,
  SyncStore,
  TagStore,
} from "./types";

export const INVALID_MEMBERS = "Invalid collection members";

/** Settings with their member list normalised, or a refusal before anything is sent. */
function withNormalisedMembers<T extends CollectionSettings>(settings: T): T {
  if (settings.members === undefined) return settings;
  const members = normalizeMembers(settings.members, settings.ownerEmail ?? null);
  if (members === null) throw new ItemStoreError(INVALID_MEMBERS, 400);
  return { ...settings, members };
}

const refId = (ref: string | CollectionRef) => (typeof ref === "string" ? ref : ref.id);

function filterOptionsArgs(request: FilterOptionsRequest): FilterOptionsRequest {
  const out: FilterOptionsRequest = { ...request };
  if (request.collection !== undefined && request.collection !== null) out.collection = refId(request.collection);
  if (Array.isArray(request.collections)) out.collections = request.collections.map(refId);
  return out;
}

export function createDesktopStore(
  invoke: ItemCommandInvoke = invokeItemCommand,
  listen: NativeListen = listenNative,
): DesktopStore {
  const store: ItemStore = {
    rankedSearch: true,
    arrivals: {
      mark: () => invoke("items_arrival_mark"),
      countHidden: ({ filter, since }) => invoke("items_count_hidden_arrivals", { filter, since }),
    },
    getItemsPage: (request, filter) => invoke("items_get_page", { request, filter }),
    getItemsTotal: async (filter) => ({ totalCount: await invoke<number>("items_get_total", { filter }) }),
    getEarliestCreatedAt: () => invoke("items_get_earliest"),
    getFilterOptions: (request) => invoke("items_get_filter_options", { request: filterOptionsArgs(request) }),
    getItem: (itemId) => invoke("items_get_item", { itemId }),
    createItem: (item) => invoke("items_create", { item }),
    updateItem: async ({ itemId, text }) => void (await invoke("items_update", { itemId, text })),
    patchItem: (itemId, text, options) =>
      invoke(
        "items_patch",
        options?.expectedText !== undefined ? { itemId, text, expectedText: options.expectedText } : { itemId, text },
      ),
    deleteItems: (request) => invoke("items_delete", { request }),
    collections: {
      listCollections: () => invoke("items_list_collections"),
      createCollection: async (request) => invoke("items_create_collection", { request: withNormalisedMembers(request) }),
      renameCollection: (id, name) => invoke("items_rename_collection", { id, name }),
      updateCollection: async (id, settings) =>
        invoke("items_update_collection", { id, settings: withNormalisedMembers(settings) }),
      deleteCollection: async (id) => void (await invoke("items_delete_collection", { id })),
      moveItems: (request) => invoke("items_move_items", { request }),
    },
  };

  const tags: TagStore = {
    createTag: async (tagName) => void (await invoke("items_create_tag", { tagName })),
    listTags: () => invoke("items_list_tags"),
    attachTag: async (itemId, tagName) => void (await invoke("items_attach_tag", { itemId, tagName })),
    detachTag: async (itemId, tagName) => void (await invoke("items_detach_tag", { itemId, tagName })),
    renameTag: async (from, to) => void (await invoke("items_rename_tag", { from, to })),
    deleteTag: async (tagName) => void (await invoke("items_delete_tag", { tagName })),
    itemTags: (itemId) => invoke("items_item_tags", { itemId }),
  };

  const syncStore: SyncStore = {
    changesSince: (after, limit) => invoke("items_sync_changes_since", { after: after ?? null, limit }),
    applyRemote: async (snapshots, collections, removedCollections) =>
      void (await invoke("items_sync_apply_remote", {
        snapshots,
        collections: collections ?? [],
        removedCollections: removedCollections ?? [],
      })),
    getSyncState: (key) => invoke("items_sync_get_state", { key }),
    setSyncState: async (key, value) => void (await invoke("items_sync_set_state", { key, value })),
    setAssetKeys: async (itemId, keys) => void (await invoke("items_sync_set_asset_keys", { itemId, keys })),
    recordRejected: async (entries) => void (await invoke("items_sync_record_rejected", { entries })),
    listRejected: () => invoke("items_sync_list_rejected"),
    discardRejected: async (itemIds, expectedUserId) =>
      void (await invoke("items_sync_discard_rejected", { itemIds, expectedUserId: expectedUserId ?? null })),
    resetAll: async (options) =>
      void (await invoke("items_sync_reset_all", { preserveRecovery: options?.preserveRecovery ?? true })),
  };

  return {
    store,
    tags,
    sync: {
      subscribe: (handler) => listen<unknown>("items_changed", (payload) => handler(parseItemsChange(payload))),
    },
    syncStore,
  };
}
