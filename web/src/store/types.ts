// The one item store interface the pages work against.
import type { InvokeArgs } from "../host";
import type { Unsubscribe } from "../desktop/listen";
import type {
  Collection,
  CollectionRef,
  CollectionSettings,
  CreateCollectionRequest,
  CreateItem,
  DeleteRequest,
  Item,
  ItemsFilter,
  ItemsPage,
  PageRequest,
} from "../model";

export type { Unsubscribe };

/** Calls one item command; rejections arrive as `ItemStoreError` or plain errors. */
export type ItemCommandInvoke = <T>(command: string, args?: InvokeArgs) => Promise<T>;
/** Listens to a native event; the returned function is safe to call at once. */
export type NativeListen = <T>(event: string, handler: (payload: T) => void) => Unsubscribe;

export type ItemsChange = { kind: "reset" } | { kind: "upsert" | "touch" | "delete"; itemIds: string[] };

export interface FilterOptionsRequest {
  dimension: "tags" | "sources" | "types";
  collection?: string | CollectionRef | null;
  collections?: (string | CollectionRef)[] | null;
  search?: string | null;
  selected?: string[];
  cursor?: string | null;
  limit?: number | null;
}

export interface FilterOption {
  id: string;
  label: string;
  count: number;
  iconPng: string | null;
}

export interface FilterOptionsPage {
  options: FilterOption[];
  selected: FilterOption[];
  nextCursor: string | null;
  totalOptions: number;
}

export interface MoveItemsRequest {
  collectionId: string;
  itemIds?: string[];
  excludedItemIds?: string[];
  filter?: ItemsFilter;
}

export interface MoveItemsResult {
  moved: { itemId: string; collectionId: string }[];
}

/** Accepted and ignored: native commands cannot be cancelled. */
export type Cancel = AbortSignal | undefined;

export interface CollectionStore {
  listCollections(signal?: Cancel): Promise<Collection[]>;
  createCollection(request: CreateCollectionRequest, signal?: Cancel): Promise<Collection>;
  renameCollection(id: string, name: string, signal?: Cancel): Promise<Collection>;
  updateCollection(id: string, settings: CollectionSettings, signal?: Cancel): Promise<Collection>;
  deleteCollection(id: string, signal?: Cancel): Promise<void>;
  moveItems(request: MoveItemsRequest, signal?: Cancel): Promise<MoveItemsResult>;
}

export interface ItemStore {
  /** The store ranks search results itself. */
  rankedSearch: true;
  arrivals: {
    mark(signal?: Cancel): Promise<number>;
    countHidden(args: { filter: ItemsFilter; since: number }, signal?: Cancel): Promise<number>;
  };
  getItemsPage(request: PageRequest, filter: ItemsFilter, signal?: Cancel): Promise<ItemsPage>;
  getItemsTotal(filter: ItemsFilter, signal?: Cancel): Promise<{ totalCount: number }>;
  getEarliestCreatedAt(signal?: Cancel): Promise<string | null>;
  getFilterOptions(request: FilterOptionsRequest, signal?: Cancel): Promise<FilterOptionsPage>;
  getItem(itemId: string, signal?: Cancel): Promise<Item>;
  createItem(item: CreateItem, signal?: Cancel): Promise<Item>;
  updateItem(update: { itemId: string; text: string }, signal?: Cancel): Promise<void>;
  patchItem(itemId: string, text: string, options?: { expectedText?: string }, signal?: Cancel): Promise<Item>;
  deleteItems(request: DeleteRequest, signal?: Cancel): Promise<number>;
  collections: CollectionStore;
}

export interface TagStore {
  createTag(name: string): Promise<void>;
  listTags(): Promise<string[]>;
  attachTag(itemId: string, name: string): Promise<void>;
  detachTag(itemId: string, name: string): Promise<void>;
  renameTag(from: string, to: string): Promise<void>;
  deleteTag(name: string): Promise<void>;
  itemTags(itemId: string): Promise<string[]>;
}

export type SyncStateKey = "boundUserId" | "pullCursor" | "pushWatermark" | "pendingAssetCleanup" | "e2eeEpoch";

export interface ItemSnapshot {
  id: string;
  rev: string;
  deletedAt?: number | null;
  [field: string]: unknown;
}

export interface CollectionSnapshot {
  id: string;
  rev: string;
  deletedAt?: number | null;
  [field: string]: unknown;
}

export interface ChangesPage {
  items: ItemSnapshot[];
  collections: CollectionSnapshot[];
  next: string;
}

export type RejectedReason = "forbidden" | "too_large" | "invalid" | "unsynced" | "stale_key";

export interface RejectedEntry {
  item: ItemSnapshot;
  reason: RejectedReason;
  recordedAt: number;
  assetItemId?: string;
}

export interface RejectedSyncItem {
  userId: string;
  item: ItemSnapshot;
  reason: RejectedReason;
  recordedAt: number;
  assetItemId?: string;
  authorizedItem?: ItemSnapshot;
}

export interface SyncStore {
  changesSince(after: string | null | undefined, limit: number): Promise<ChangesPage>;
  applyRemote(snapshots: ItemSnapshot[], collections?: CollectionSnapshot[], removedCollections?: string[]): Promise<void>;
  getSyncState(key: SyncStateKey): Promise<string | null>;
  setSyncState(key: SyncStateKey, value: string | null): Promise<void>;
  setAssetKeys(itemId: string, keys: Record<string, string>): Promise<void>;
  recordRejected(entries: RejectedEntry[]): Promise<void>;
  listRejected(): Promise<RejectedSyncItem[]>;
  discardRejected(itemIds: string[], expectedUserId?: string | null): Promise<void>;
  resetAll(options?: { preserveRecovery?: boolean }): Promise<void>;
}

export interface ChangeFeed {
  subscribe(handler: (change: ItemsChange) => void): Unsubscribe;
}

export interface DesktopStore {
  store: ItemStore;
  tags: TagStore;
  sync: ChangeFeed;
  syncStore: SyncStore;
}
