// A copy's images as the AI service takes them: bytes in base64, or data URLs,
// with the size limit and the type read from the bytes when it is missing.
import { itemAssetIds } from "../model/item-assets";
import type { Item } from "../lib/item";

export const MAX_AI_IMAGE_BYTES = 3_145_728;
export const IMAGE_TOO_LARGE = "Image is too large";
export const IMAGE_UNAVAILABLE = "Image is unavailable";

export type ReadAsset = (copyId: string, assetId: string) => Promise<Blob | null>;

const AI_IMAGE_TYPES = new Set(["image/png", "image/jpeg", "image/webp"]);

/** The image type from its signature: PNG, JPEG or WebP, else null. */
export function sniffImageType(bytes: Uint8Array): string | null {
  const starts = (sig: number[], at = 0) => sig.every((b, i) => bytes[at + i] === b);
  if (starts([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return "image/png";
  if (starts([0xff, 0xd8, 0xff])) return "image/jpeg";
  if (starts([0x52, 0x49, 0x46, 0x46]) && starts([0x57, 0x45, 0x42, 0x50], 8)) return "image/webp";
  return null;
}

export function base64Of(bytes: Uint8Array): string {
  let out = "";
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK) out += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  return btoa(out);
}

export interface AiImage {
  assetId: string;
  type: string | null;
  bytes: Uint8Array;
}

export const imageAssetIds = (item: Item): string[] => itemAssetIds(item);

/** Reads one image; null when it cannot be read. */
export async function readAiImage(read: ReadAsset, copyId: string, assetId: string): Promise<AiImage | null> {
  const blob = await read(copyId, assetId).catch(() => null);
  if (!blob) return null;
  const bytes = new Uint8Array(await blob.arrayBuffer());
  const declared = blob.type && AI_IMAGE_TYPES.has(blob.type) ? blob.type : null;
  return { assetId, bytes, type: declared ?? (blob.type ? null : sniffImageType(bytes)) };
}

export const dataUrlOf = (image: AiImage & { type: string }) => `data:${image.type};base64,${base64Of(image.bytes)}`;
