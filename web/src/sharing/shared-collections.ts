// The collection operations of the history window with sync configured.
// Private collections stay local and reach the service through ordinary sync;
// a shared collection is created, changed and deleted on the service first, so
// that the service can check roles and hand out keys, and its reply is then
// applied to the local store. Copies cannot simply move across the border of a
// collection that someone else owns: they are duplicated instead.
import { HttpRequestError, type ApiClient } from "../api/client";
import { ItemStoreError, messageOf } from "../desktop/errors";
import type { KeyClient } from "../keys/key-client";
import { assetManifest } from "../keys/records";
import { DEFAULT_COLLECTION_ID } from "../model";
import type { Collection, CollectionSettings, CreateCollectionRequest, CreateItem, Item, ItemsFilter, PageRequest } from "../model";
import { newId } from "../model/ids";
import type { CollectionStore, ItemStore, MoveItemsRequest, MoveItemsResult, SyncStore, TagStore } from "../store";
import { checkCollectionRecord } from "./records";

export const NO_CONNECTION = "Collection sharing requires an active account connection";
export const NOT_AVAILABLE = "The collection was not available after synchronization";
export const EDITOR_ONLY = "Only an editor can add copies to this collection";
export const CANNOT_MOVE = "A copy cannot move between these collections";
export const FILES_MISSING = "The copy's files are not available on this device";
const INVALID_ITEM_SOURCE = "Invalid item source";

export interface MovedCopy {
  itemId: string;
  collectionId: string;
  /** Set when the copy was duplicated into the target: the id of the copy it was made from. */
  copiedFromId?: string;
}

export interface SharedMoveResult extends MoveItemsResult {
  moved: MovedCopy[];
}

export interface SharedCollectionsOptions {
  /** The store adapter's own collection operations. */
  local: CollectionStore;
  store: Pick<ItemStore, "getItem" | "getItemsPage" | "createItem" | "deleteItems">;
  tags: Pick<TagStore, "attachTag">;
  syncStore: Pick<SyncStore, "applyRemote" | "getSyncState">;
  api: ApiClient;
  tokens: { get(): string | null | undefined };
  /** The key client of an account; rejects when it cannot be built on this device. */
  keysFor(userId: string): Promise<KeyClient>;
  /** A copy's asset bytes, read locally or fetched and decrypted; null when there are none. */
  readAsset(copyId: string, assetId: string): Promise<Blob | null>;
  /** Stores asset bytes under another copy's folder. */
  putAsset(copyId: string, assetId: string, blob: Blob): Promise<void>;
  newId?: () => string;
}

const SHARING_VERSION = 1;

type Body = Record<string, unknown>;

const isShared = (c: Collection | undefined) => c?.visibility === "shared";
const collectionOf = (item: Item) => {
  const id = (item as Record<string, unknown>).collectionId;
  return typeof id === "string" && id !== "" ? id : DEFAULT_COLLECTION_ID;
};

/** The settings the service takes: never the plain name, never the owner's address. */
function serviceSettings(settings: CollectionSettings): Body {
  const { name: _name, ownerEmail: _owner, ...rest } = settings as CollectionSettings & Record<string, unknown>;
  return rest;
}

function filterIsEmpty(filter: ItemsFilter | undefined): boolean {
  if (!filter) return true;
  return Object.values(filter).every((v) => v === undefined || v === null || (Array.isArray(v) && v.length === 0) || v === "");
}

export function createSharedCollections(options: SharedCollectionsOptions): CollectionStore {
  const { local, store, api } = options;
  const makeId = options.newId ?? newId;

  /** The bound account's key client, when this device can talk to the service for it. */
  async function connection(): Promise<KeyClient> {
    if (!options.tokens.get()) throw new Error(NO_CONNECTION);
    const bound = await options.syncStore.getSyncState("boundUserId");
    if (bound === null) throw new Error(NO_CONNECTION);
    try {
      return await options.keysFor(bound);
    } catch {
      throw new Error(NO_CONNECTION);
    }
  }

  const find = async (id: string) => (await local.listCollections()).find((c) => c.id === id);

  /** Validates and opens a service reply, applies it, and answers the collection as now listed. */
  async function applyReply(keys: KeyClient, reply: unknown): Promise<Collection | null> {
    const record = checkCollectionRecord(reply);
    const snapshot = await keys.openCollection(record);
    await options.syncStore.applyRemote([], [snapshot], []);
    if (record.deletedAt !== null) return null;
    const listed = await find(record.id);
    if (!listed) throw new Error(NOT_AVAILABLE);
    return listed;
  }

  /** The sealed name fields; a key made in this call brings its grants along. */
  async function sealedName(keys: KeyClient, id: string, name: string): Promise<Body> {
    const sealed = await keys.sealCollectionName(id, name);
    const out: Body = { nameEnvelope: sealed.nameEnvelope, keyVersion: sealed.keyVersion };
    if (sealed.newKey) {
      out.ownerGrant = sealed.newKey.ownerGrant;
      const enterpriseGrant = await keys.wrapForEnterprise(id, sealed.keyVersion);
      if (enterpriseGrant) out.enterpriseGrant = enterpriseGrant;
    }
    return out;
  }

  const path = (id: string) => `collections/${encodeURIComponent(id)}`;

  async function postShared(keys: KeyClient, body: Body): Promise<Collection> {
    const reply = await api.post<unknown>("collections", { json: body });
    return (await applyReply(keys, reply)) ?? Promise.reject(new Error(NOT_AVAILABLE));
  }

  async function createCollection(request: CreateCollectionRequest): Promise<Collection> {
    if (request.visibility !== "shared") return local.createCollection(request);
    const keys = await connection();
    const body: Body = {
      ...serviceSettings(request),
      id: request.id,
      ...(await sealedName(keys, request.id, request.name ?? "")),
      sharingVersion: SHARING_VERSION,
    };
    return postShared(keys, body);
  }

  async function renameCollection(id: string, name: string): Promise<Collection> {
    const current = await find(id);
    if (!isShared(current)) return local.renameCollection(id, name);
    const keys = await connection();
    const sealed = await keys.sealCollectionName(id, name);
    const reply = await api.patch<unknown>(path(id), {
      json: { nameEnvelope: sealed.nameEnvelope, keyVersion: sealed.keyVersion, sharingVersion: SHARING_VERSION },
    });
    return (await applyReply(keys, reply)) ?? Promise.reject(new Error(NOT_AVAILABLE));
  }

  async function updateCollection(id: string, settings: CollectionSettings): Promise<Collection> {
    const current = await find(id);
    if (!current || (!isShared(current) && settings.visibility !== "shared")) return local.updateCollection(id, settings);
    const keys = await connection();
    const body: Body = { ...serviceSettings(settings) };
    if (typeof settings.name === "string") {
      const sealed = await keys.sealCollectionName(id, settings.name);
      body.nameEnvelope = sealed.nameEnvelope;
      body.keyVersion = sealed.keyVersion;
    }
    body.sharingVersion = SHARING_VERSION;
    let reply: unknown;
    try {
      reply = await api.patch<unknown>(path(id), { json: body });
    } catch (error) {
      // A private collection shared for the first time is unknown to the service.
      if (!(error instanceof HttpRequestError && error.status === 404 && settings.visibility === "shared")) throw error;
      const post: Body = {
        id,
        ...(await sealedName(keys, id, settings.name ?? current.name)),
        color: settings.color ?? current.color ?? null,
        icon: settings.icon ?? current.icon ?? null,
        members: settings.members ?? current.members ?? [],
        visibility: "shared",
        ...(settings.audience !== undefined ? { audience: settings.audience } : {}),
        sharingVersion: SHARING_VERSION,
      };
      return postShared(keys, post);
    }
    return (await applyReply(keys, reply)) ?? Promise.reject(new Error(NOT_AVAILABLE));
  }

  async function deleteCollection(id: string): Promise<void> {
    const current = await find(id);
    if (!isShared(current)) return local.deleteCollection(id);
    const keys = await connection();
    const reply = await api.delete<unknown>(path(id), { searchParams: { sharing: "1" } });
    await applyReply(keys, reply);
  }

  /** The copies a move request names, in order, without duplicates or exclusions. */
  async function resolveCopies(request: MoveItemsRequest & { itemId?: string }): Promise<string[]> {
    const excluded = new Set(request.excludedItemIds ?? []);
    let ids: string[] = [];
    if (request.itemIds) ids = request.itemIds;
    else if (request.itemId !== undefined) ids = [request.itemId];
    else if (!filterIsEmpty(request.filter)) {
      let next: PageRequest | null = {};
      for (let n = 1; next; n++) {
        const page = await store.getItemsPage(next, request.filter!);
        for (const item of page.items) ids.push(item.id);
        if (page.items.length === 0) next = null;
        else if (page.nextCursor) next = { cursor: page.nextCursor };
        else next = typeof page.pagesCount === "number" && n < page.pagesCount ? { page: n + 1 } : null;
      }
    }
    return [...new Set(ids)].filter((id) => !excluded.has(id));
  }

  async function createDuplicate(fields: CreateItem & Record<string, unknown>): Promise<void> {
    try {
      await store.createItem(fields);
    } catch (error) {
      // An observed source is refused while attribution is off; the content still moves.
      if (!(error instanceof ItemStoreError && messageOf(error) === INVALID_ITEM_SOURCE) || fields.itemSource == null) throw error;
      const { itemSource: _dropped, ...rest } = fields;
      await store.createItem(rest as CreateItem);
    }
  }

  /** Makes a new copy of `item` in `target` with its content, files and tags; answers its id. */
  async function duplicate(item: Item, target: string): Promise<string> {
    const id = makeId();
    for (const entry of assetManifest(item as unknown as { id: string; rev: string })) {
      let blob: Blob | null;
      try {
        blob = await options.readAsset(item.id, entry.id);
      } catch {
        blob = null;
      }
      if (!blob) throw new Error(FILES_MISSING);
      await options.putAsset(id, entry.id, blob);
    }
    const fields: CreateItem & Record<string, unknown> = {
      id,
      source: (item.source as CreateItem["source"] | undefined) ?? "clipboard",
      contentType: (item.contentType as CreateItem["contentType"]) ?? null,
      subType: item.subType ?? null,
    };
    for (const key of ["text", "image", "files", "richContent", "sourceApp", "itemSource", "sourceLanguage", "targetLanguage"] as const) {
      const value = (item as Record<string, unknown>)[key];
      if (value !== undefined && value !== null) (fields as Record<string, unknown>)[key] = value;
    }
    await createDuplicate(fields);
    const tags = Array.isArray(item.tags) ? (item.tags as unknown[]).filter((t): t is string => typeof t === "string") : [];
    for (const tag of tags) await options.tags.attachTag(id, tag);
    await local.moveItems({ collectionId: target, itemIds: [id] });
    return id;
  }

  async function moveItems(request: MoveItemsRequest): Promise<SharedMoveResult> {
    const bound = await options.syncStore.getSyncState("boundUserId");
    const collections = await local.listCollections();
    const foreign = new Map(collections.filter((c) => isShared(c) && c.ownerId !== bound).map((c) => [c.id, c]));
    if (bound === null || foreign.size === 0) return local.moveItems(request);
    const target = request.collectionId;
    const targetForeign = foreign.get(target);
    if (targetForeign && targetForeign.role !== "owner" && targetForeign.role !== "editor") throw new Error(EDITOR_ONLY);
    const byId = new Map(collections.map((c) => [c.id, c]));
    const targetShared = isShared(byId.get(target));

    const kept: string[] = [];
    const moved: MovedCopy[] = [];
    for (const copyId of await resolveCopies(request)) {
      const item = await store.getItem(copyId);
      const source = collectionOf(item);
      if (source === target) continue;
      const sourceForeign = foreign.has(source);
      if (!sourceForeign && !targetForeign) {
        kept.push(copyId);
        continue;
      }
      const otherSideShared = sourceForeign ? targetShared : isShared(byId.get(source));
      if ((sourceForeign && targetForeign) || otherSideShared) throw new Error(CANNOT_MOVE);
      const newCopy = await duplicate(item, target);
      moved.push({ itemId: newCopy, collectionId: source, copiedFromId: copyId });
      // An own copy moved into someone else's collection leaves its old place.
      if (!sourceForeign) await store.deleteItems({ itemIds: [copyId] });
    }
    if (kept.length > 0) {
      const result = await local.moveItems({ collectionId: target, itemIds: kept });
      moved.push(...result.moved);
    }
    return { moved };
  }

  return {
    listCollections: () => local.listCollections(),
    createCollection,
    renameCollection,
    updateCollection,
    deleteCollection,
    moveItems,
  };
}
