// The shapes of a copy that the front end reads. The store adapter brings the
// full model; these are the fields the host bridge needs.

export interface RichFormat {
  type: string;
  status: "captured" | "unavailable" | "too_large";
  assetId?: string | null;
}

export interface RichItem {
  formats: RichFormat[];
  text?: string | null;
  html?: string | null;
  images?: string[];
  structure?: unknown;
}

export interface RichAsset {
  id: string;
  kind: "native" | "preview";
  contentType: string;
  byteLength: number;
}

export interface RichClipboardContent {
  version: 1;
  platform?: string;
  textEdited?: boolean;
  assets: RichAsset[];
  items: RichItem[];
}

export interface ItemFile {
  assetId: string;
  name: string;
}

export interface Item {
  id: string;
  userId?: string | null;
  text?: string | null;
  image?: string | null;
  contentType?: string | null;
  subType?: string | null;
  richContent?: RichClipboardContent | null;
  files?: ItemFile[] | null;
  createdAt?: string | null;
  [field: string]: unknown;
}

export type ReplayMode = "original" | "text";

const ASSET_ID = /^[A-Za-z0-9_-]{1,64}$/;

export function isAssetId(value: string): boolean {
  return ASSET_ID.test(value);
}

/** The asset id of an "asset:<id>" image reference, or null. */
export function localAssetRef(image: string | null | undefined): string | null {
  if (!image || !image.startsWith("asset:")) return null;
  const id = image.slice("asset:".length);
  return isAssetId(id) ? id : null;
}

/** The first rich image of the content, as an asset id. */
export function firstRichImage(rich: RichClipboardContent | null | undefined): string | null {
  for (const item of rich?.items ?? []) {
    const id = item.images?.find(isAssetId);
    if (id) return id;
  }
  return null;
}

const FENCED_BLOCK = /^```([A-Za-z0-9#+.-]*)[ \t]*\r?\n([\s\S]*)\r?\n```$/;

/** The language word and body of a text that is one fenced block, else null. */
export function fencedBlock(text: string): { language: string; body: string } | null {
  const m = FENCED_BLOCK.exec(text.trim());
  return m ? { language: m[1]!, body: m[2]! } : null;
}

/** The body of a text that is one fenced block, else null. */
export function fencedBody(text: string): string | null {
  return fencedBlock(text)?.body ?? null;
}
