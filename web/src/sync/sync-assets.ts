// The assets side of sync for one service composition: asset keys and sealed
// uploads before a push, the cached key client and sealing remote of each
// account, and the decrypting download of a copy's asset bytes.
import { downloadAsset, type ApiClient } from "../api/client";
import type { ClipboardAssets } from "../assets/clipboard-assets";
import { fromB64url, labels, open, seal, toB64url, type Cipher } from "../crypto";
import { createKeyClient, type KeyClient } from "../keys/key-client";
import { assetManifest, SEALED_OVERHEAD } from "../keys/records";
import type { RichAsset } from "../model/types";
import type { ItemSnapshot } from "../store";
import { AccountKeyMissingError } from "./errors";
import { createSealingRemote, type SyncRemote } from "./sealing-remote";
import { createSyncWire } from "./wire";

export const NO_ASSET_KEY = "This copy carries no key for the asset";

export interface SyncAssetsOptions {
  cipher: Cipher;
  api: ApiClient;
  accountKeys: { load(userId: string): Promise<CryptoKey | Uint8Array | null> };
  store: {
    getItem(itemId: string): Promise<ItemSnapshot | null>;
    setAssetKeys(itemId: string, keys: Record<string, string>): Promise<void>;
  };
  /** The clipboard assets service, whose upload seals through the given function. */
  assets: Pick<ClipboardAssets, "uploadItemAssets">;
  warn?: (message: string) => void;
}

export interface SyncAssets {
  prepare(items: ItemSnapshot[]): Promise<ItemSnapshot[]>;
  keysFor(userId: string): Promise<KeyClient>;
  remoteFor(userId: string): SyncRemote;
  forget(): void;
  fetchAssetBytes(itemId: string, assetId: string): Promise<Blob>;
}

const KEY_BYTES = 32;

function assetKeysOf(item: ItemSnapshot | null): Record<string, string> {
  const keys = item?.assetKeys;
  if (typeof keys !== "object" || keys === null || Array.isArray(keys)) return {};
  return Object.fromEntries(Object.entries(keys as Record<string, unknown>).filter((e): e is [string, string] => typeof e[1] === "string"));
}

export function createSyncAssets(options: SyncAssetsOptions): SyncAssets {
  const { cipher, api } = options;
  const warn = options.warn ?? ((m: string) => console.warn(m));
  const warnedMissing = new Set<string>();
  /** The sealed size of each asset uploaded by this composition, by "<copy id>/<asset id>". */
  const sealedSizes = new Map<string, number>();
  const keyClients = new Map<string, Promise<KeyClient>>();
  const remotes = new Map<string, Promise<SyncRemote>>();

  const manifestFor = (snapshot: ItemSnapshot) =>
    assetManifest(snapshot).map((e) => ({ id: e.id, byteLength: sealedSizes.get(`${snapshot.id}/${e.id}`) ?? (e.byteLength ?? 0) + SEALED_OVERHEAD }));

  async function prepareOne(item: ItemSnapshot): Promise<ItemSnapshot> {
    const manifest = assetManifest(item);
    if (manifest.length === 0) return item;
    const keys = assetKeysOf(item);
    let added = false;
    for (const entry of manifest) {
      if (keys[entry.id]) continue;
      keys[entry.id] = toB64url(cipher.random(KEY_BYTES));
      added = true;
    }
    if (added) await options.store.setAssetKeys(item.id, keys);
    const encrypt = (assetId: string, bytes: Uint8Array) => seal(cipher, fromB64url(keys[assetId]!), bytes, labels.asset(assetId));
    const outcome = await options.assets.uploadItemAssets(item.id, manifest as unknown as RichAsset[], undefined, encrypt);
    for (const u of outcome.uploaded) sealedSizes.set(`${item.id}/${u.id}`, u.byteLength);
    for (const assetId of outcome.missingLocally) {
      const text = `sync: asset ${item.id}/${assetId} has no local bytes, item pushed without it`;
      if (warnedMissing.has(text)) continue;
      warnedMissing.add(text);
      warn(text);
    }
    return { ...item, assetKeys: keys };
  }

  function cached<T>(map: Map<string, Promise<T>>, userId: string, make: () => Promise<T>): Promise<T> {
    const existing = map.get(userId);
    if (existing) return existing;
    const made = make();
    map.set(userId, made);
    made.catch(() => {
      if (map.get(userId) === made) map.delete(userId);
    });
    return made;
  }

  function keysFor(userId: string): Promise<KeyClient> {
    return cached(keyClients, userId, async () => {
      const accountKey = await options.accountKeys.load(userId);
      if (!accountKey) throw new AccountKeyMissingError();
      return createKeyClient({ cipher, api, userId, accountKey, assetManifest: manifestFor, warn });
    });
  }

  const sealingRemote = (userId: string) =>
    cached(remotes, userId, async () => createSealingRemote({ wire: createSyncWire(api), keys: await keysFor(userId), warn }));

  return {
    async prepare(items) {
      const out: ItemSnapshot[] = [];
      for (const item of items) out.push(await prepareOne(item));
      return out;
    },
    keysFor,
    remoteFor(userId) {
      return {
        push: async (items, o) => (await sealingRemote(userId)).push(items, o),
        pull: async (since, limit, o) => (await sealingRemote(userId)).pull(since, limit, o),
      };
    },
    forget() {
      keyClients.clear();
      remotes.clear();
    },
    async fetchAssetBytes(itemId, assetId) {
      const key = assetKeysOf(await options.store.getItem(itemId))[assetId];
      if (!key) throw new Error(NO_ASSET_KEY);
      const sealed = await downloadAsset(api, itemId, assetId, { credentials: "include" });
      const plain = await open(cipher, fromB64url(key), new Uint8Array(await sealed.arrayBuffer()), labels.asset(assetId));
      return new Blob([plain.slice().buffer as ArrayBuffer]);
    },
  };
}
