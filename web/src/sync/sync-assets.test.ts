// Sync assets against the real fake service: asset keys, sealed uploads to
// its storage host, the pushed manifest sizes and the decrypting download.
import { describe, expect, test, vi } from "vitest";
import { useInProcessFakeService } from "../../tests/support/in-process-fake-service";
import { HttpRequestError, createApiClient } from "../api/client";
import { createClipboardAssets } from "../assets/clipboard-assets";
import type { LocalAssets } from "../assets/local";
import { createCipher, fromB64url, labels, open } from "../crypto";
import type { ItemSnapshot } from "../store";
import { createUploadClient } from "../uploads/client";
import { createUploadPolicy } from "../uploads/policy";
import { AccountKeyMissingError } from "./errors";
import { NO_ASSET_KEY, createSyncAssets } from "./sync-assets";

const fake = useInProcessFakeService();
const { control } = fake;

const { storageTransport } = fake;

const COPY = "V1StGXR8_Z5jdHi6B-myT";
const PNG = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10, 1, 2, 3, 4, 5]);
const cipher = createCipher();

async function setup(withBytes: boolean) {
  const a = await control<{ accountKey: string }>("POST", "accounts", { userId: "user-a", email: "a@example.test", token: "t-a" });
  const api = createApiClient({ baseURL: fake.origin, getToken: () => "t-a" });
  const copy: ItemSnapshot = {
    id: COPY,
    rev: "1767225600000-000001-dev",
    deletedAt: null,
    createdAt: 1767225600000,
    updatedAt: 1767225600000,
    derivationKind: null,
    sourceItemId: null,
    collectionId: "default",
    contributorEmail: null,
    source: "",
    text: null,
    image: "asset:img1",
    tags: [],
  };
  const items = new Map<string, ItemSnapshot>([[COPY, copy]]);
  const setAssetKeys = vi.fn(async (itemId: string, keys: Record<string, string>) => void items.set(itemId, { ...items.get(itemId)!, assetKeys: keys }));
  const local = { get: async () => (withBytes ? new Blob([PNG]) : null) } as unknown as LocalAssets;
  const policy = createUploadPolicy({ buckets: "tandrill-test", region: "us-east-1", storageDomain: "storage.test" });
  const uploads = createUploadClient({ api, transport: storageTransport, policy }).uploadItemAssets;
  const warn = vi.fn();
  const sync = createSyncAssets({
    cipher,
    api,
    accountKeys: { load: async (u) => (u === "user-a" ? fromB64url(a.accountKey) : null) },
    store: { getItem: async (id) => items.get(id) ?? null, setAssetKeys },
    assets: createClipboardAssets({ local, canFetchRemote: () => true, uploads }),
    warn,
  });
  return { sync, copy, items, setAssetKeys, warn };
}

const pushedRecord = async () => {
  const log = await control<{ route: string; body: { items?: { assets: unknown }[] } }[]>("GET", "log");
  return log.filter((e) => e.route === "sync/push").at(-1)!.body.items![0]!;
};

describe("sync assets", () => {
  test("an image copy without local bytes gets a key, is pushed with byteLength 29, and is warned about once", async () => {
    const t = await setup(false);
    const [prepared] = await t.sync.prepare([t.copy]);
    expect(t.setAssetKeys).toHaveBeenCalledTimes(1);
    const keys = t.setAssetKeys.mock.calls[0]![1];
    expect(Object.keys(keys)).toEqual(["img1"]);
    expect(fromB64url(keys.img1!).length).toBe(32);
    expect(prepared!.assetKeys).toEqual(keys);
    await t.sync.prepare([t.items.get(COPY)!]);
    expect(t.setAssetKeys).toHaveBeenCalledTimes(1);
    expect(t.warn.mock.calls.filter((c) => String(c[0]).includes("has no local bytes"))).toEqual([
      [`sync: asset ${COPY}/img1 has no local bytes, item pushed without it`],
    ]);
    await t.sync.remoteFor("user-a").push([prepared!], { collections: [] });
    expect((await pushedRecord()).assets).toEqual([{ id: "img1", byteLength: 29 }]);
  });

  test("local bytes are sealed before upload, pushed with the sealed size, and download back to the plaintext", async () => {
    const t = await setup(true);
    const [prepared] = await t.sync.prepare([t.copy]);
    await t.sync.remoteFor("user-a").push([prepared!], { collections: [] });
    expect((await pushedRecord()).assets).toEqual([{ id: "img1", byteLength: PNG.length + 29 }]);
    const stored = new Uint8Array(await (await fetch(`${fake.origin}/api/items/assets/content?itemId=${COPY}&assetId=img1`, { headers: { Authorization: "Bearer t-a" } })).arrayBuffer());
    expect(stored.length).toBe(PNG.length + 29);
    expect(Buffer.from(stored).includes(Buffer.from(PNG))).toBe(false);
    const key = fromB64url((prepared!.assetKeys as Record<string, string>).img1!);
    expect(await open(cipher, key, stored, labels.asset("img1"))).toEqual(PNG);
    expect(new Uint8Array(await (await t.sync.fetchAssetBytes(COPY, "img1")).arrayBuffer())).toEqual(PNG);
    // A second upload of the same asset finds it committed and puts nothing.
    await t.sync.prepare([t.items.get(COPY)!]);
    const puts = (await control<{ route: string }[]>("GET", "log")).filter((e) => e.route.startsWith("storage:"));
    expect(puts.length).toBe(1);
  });

  test("downloads fail with the status, or for want of a key", async () => {
    const t = await setup(false);
    await expect(t.sync.fetchAssetBytes(COPY, "img1")).rejects.toThrow(NO_ASSET_KEY);
    await t.sync.prepare([t.copy]);
    const error = await t.sync.fetchAssetBytes(COPY, "img1").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(HttpRequestError);
    expect(error).toMatchObject({ status: 404, message: "Asset download failed (404)" });
  });

  test("an account without a stored key fails with AccountKeyMissingError, and the next call tries again", async () => {
    const t = await setup(false);
    await expect(t.sync.keysFor("user-b")).rejects.toBeInstanceOf(AccountKeyMissingError);
    await expect(t.sync.remoteFor("user-b").pull(null, 500)).rejects.toBeInstanceOf(AccountKeyMissingError);
    await expect(t.sync.keysFor("user-a")).resolves.toMatchObject({ userId: "user-a" });
  });
});
