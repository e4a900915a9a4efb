// The clipboard assets service: the local store first, a download (kept on
// this device) for a copy that came from another device, object URLs for the
// previews, and the uploads of a copy's assets.
import type { RichAsset } from "../lib/item";
import type { UploadSource } from "../desktop/upload";
import type { AdoptSource, LocalAssets } from "./local";

export const UPLOADS_UNAVAILABLE = "Asset uploads are not available on this host";

export interface AssetUploadRequest {
  itemId: string;
  assets: RichAsset[];
  sources: Record<string, UploadSource>;
  signal?: AbortSignal;
}

/** The upload client that sends a copy's assets to the service. */
export type AssetUploader = (request: AssetUploadRequest) => Promise<unknown>;

export type AssetEncrypt = (assetId: string, bytes: Uint8Array) => Promise<Uint8Array>;

export interface UploadOutcome {
  missingLocally: string[];
  uploaded: { id: string; byteLength: number }[];
}

export interface ClipboardAssets {
  readAsset(copyId: string, assetId: string): Promise<Blob | null>;
  resolvePreviewUrl(copyId: string, assetId: string): Promise<string | null>;
  releasePreviewUrls(copyId: string): void;
  adoptAsset(copyId: string, assetId: string, source: AdoptSource): Promise<void>;
  releaseCapture(captureId: string): Promise<void>;
  uploadItemAssets(copyId: string, assets: RichAsset[], signal?: AbortSignal, encrypt?: AssetEncrypt): Promise<UploadOutcome>;
  deleteItemAssets(copyId: string): Promise<void>;
}

export interface ClipboardAssetsOptions {
  local: LocalAssets;
  /** Whether downloads are allowed now (signed in). */
  canFetchRemote: () => boolean;
  /** The decrypted bytes of a copy's asset from the service; without it nothing is downloaded. */
  fetchAssetBytes?: (copyId: string, assetId: string) => Promise<Blob>;
  uploads?: AssetUploader;
}

const statusOf = (error: unknown): unknown =>
  typeof error === "object" && error !== null ? (error as { status?: unknown }).status : undefined;

export function createClipboardAssets(options: ClipboardAssetsOptions): ClipboardAssets {
  const { local, canFetchRemote, fetchAssetBytes, uploads } = options;
  const previews = new Map<string, Map<string, Promise<string | null>>>();

  async function download(copyId: string, assetId: string): Promise<Blob | null> {
    const fetch = fetchAssetBytes!;
    try {
      return await fetch(copyId, assetId);
    } catch (error) {
      if (statusOf(error) === 401) return null;
    }
    try {
      return await fetch(copyId, assetId);
    } catch (error) {
      if (statusOf(error) === 401) return null;
      throw error;
    }
  }

  async function readAsset(copyId: string, assetId: string): Promise<Blob | null> {
    const here = await local.get(copyId, assetId);
    if (here) return here;
    if (!fetchAssetBytes || !canFetchRemote()) return null;
    const blob = await download(copyId, assetId);
    if (!blob) return null;
    try {
      await local.put(copyId, assetId, blob);
    } catch (error) {
      console.error("Clipboard asset could not be kept on this device:", error);
    }
    return blob;
  }

  return {
    readAsset,
    resolvePreviewUrl(copyId, assetId) {
      let forCopy = previews.get(copyId);
      if (!forCopy) previews.set(copyId, (forCopy = new Map()));
      const known = forCopy.get(assetId);
      if (known) return known;
      const made = readAsset(copyId, assetId).then((blob) => (blob ? URL.createObjectURL(blob) : null));
      forCopy.set(assetId, made);
      // Nothing to reuse when there was nothing to show, or the read failed.
      const forget = () => {
        if (previews.get(copyId)?.get(assetId) === made) previews.get(copyId)!.delete(assetId);
      };
      made.then((url) => url === null && forget(), forget);
      return made;
    },
    releasePreviewUrls(copyId) {
      const forCopy = previews.get(copyId);
      if (!forCopy) return;
      previews.delete(copyId);
      for (const made of forCopy.values()) void made.then((url) => url && URL.revokeObjectURL(url), () => undefined);
    },
    adoptAsset: (copyId, assetId, source) => local.adopt(copyId, assetId, source),
    releaseCapture: (captureId) => local.releaseCapture(captureId),
    async uploadItemAssets(copyId, assets, signal, encrypt) {
      if (!uploads) throw new Error(UPLOADS_UNAVAILABLE);
      const missingLocally: string[] = [];
      const uploaded: { id: string; byteLength: number }[] = [];
      const described: RichAsset[] = [];
      const sources: Record<string, UploadSource> = {};
      for (const asset of assets) {
        if (encrypt) {
          const blob = await local.get(copyId, asset.id);
          if (!blob) {
            missingLocally.push(asset.id);
            continue;
          }
          const sealed = await encrypt(asset.id, new Uint8Array(await blob.arrayBuffer()));
          sources[asset.id] = { kind: "bytes", data: sealed };
          described.push({ id: asset.id, kind: "native", contentType: "application/octet-stream", byteLength: sealed.byteLength });
          uploaded.push({ id: asset.id, byteLength: sealed.byteLength });
        } else {
          const source = await local.uploadSource(copyId, asset.id);
          if (!source) {
            missingLocally.push(asset.id);
            continue;
          }
          sources[asset.id] = source;
          described.push(asset);
          uploaded.push({ id: asset.id, byteLength: asset.byteLength });
        }
      }
      if (described.length > 0) await uploads({ itemId: copyId, assets: described, sources, ...(signal ? { signal } : {}) });
      return { missingLocally, uploaded };
    },
    deleteItemAssets: (copyId) => local.deleteItem(copyId),
  };
}
