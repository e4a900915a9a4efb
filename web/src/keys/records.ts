// The sync wire's record formats: sealed item and collection records, the
// payload inside an item envelope, tombstone defaults and the asset manifest.
import type { CollectionSnapshot, ItemSnapshot } from "../store/types";

export interface SealedItemRecord {
  id: string;
  rev: string;
  deletedAt: number | null;
  createdAt: unknown;
  updatedAt: unknown;
  derivationKind: unknown;
  sourceItemId: string | null;
  collectionId: string;
  keyVersion: number;
  contributorEmail: string | null;
  assets: { id: string; byteLength: number }[];
  envelope: string | null;
}

export interface SealedCollectionRecord {
  id: string;
  rev: string;
  deletedAt?: number | null;
  keyVersion: number;
  nameEnvelope: string;
  newKey?: { ownerGrant: string };
  [field: string]: unknown;
}

export interface ManifestEntry {
  id: string;
  kind: "native" | "preview";
  contentType: string;
  byteLength?: number;
}

/** The payload keys, in the order they are written into the envelope. */
export const PAYLOAD_KEYS = [
  "source",
  "text",
  "image",
  "contentType",
  "subType",
  "sourceApp",
  "itemSource",
  "files",
  "codeLanguage",
  "richContent",
  "sourceLanguage",
  "targetLanguage",
  "tags",
  "assetKeys",
] as const;

/** The record's own fields that an opened copy takes from the record itself. */
export const OWN_ITEM_FIELDS = [
  "id",
  "rev",
  "deletedAt",
  "createdAt",
  "updatedAt",
  "derivationKind",
  "sourceItemId",
  "collectionId",
  "contributorEmail",
] as const;

/** What an opened tombstone holds for the payload fields. */
export function tombstoneDefaults(): Record<string, unknown> {
  return {
    source: "",
    text: null,
    image: null,
    contentType: null,
    subType: null,
    sourceApp: null,
    itemSource: null,
    files: null,
    codeLanguage: null,
    richContent: null,
    sourceLanguage: null,
    targetLanguage: null,
    tags: [],
  };
}

export const SEALED_OVERHEAD = 29;
const PREVIEW_REF = /^asset:([A-Za-z0-9_-]{1,64})$/;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** The assets a copy carries; a later entry with the same id replaces an earlier one in its place. */
export function assetManifest(snapshot: ItemSnapshot): ManifestEntry[] {
  const out = new Map<string, ManifestEntry>();
  const put = (e: ManifestEntry) => out.set(e.id, e);
  const rich = snapshot.richContent;
  if (isObject(rich) && Array.isArray(rich.assets)) {
    for (const a of rich.assets) {
      if (!isObject(a) || typeof a.id !== "string") continue;
      put({ id: a.id, kind: a.kind === "preview" ? "preview" : "native", contentType: String(a.contentType ?? ""), byteLength: Number(a.byteLength ?? 0) });
    }
  }
  if (Array.isArray(snapshot.files)) {
    for (const f of snapshot.files) {
      if (!isObject(f) || typeof f.assetId !== "string") continue;
      put({ id: f.assetId, kind: "native", contentType: "application/octet-stream", byteLength: Number(f.byteLength ?? 0) });
    }
  }
  if ((rich === null || rich === undefined) && typeof snapshot.image === "string") {
    const m = PREVIEW_REF.exec(snapshot.image);
    if (m) put({ id: m[1]!, kind: "preview", contentType: "image/png" });
  }
  return [...out.values()];
}

/** The manifest as pushed when no upload size is known: the plain size plus the sealed format's overhead. */
export function wireManifest(snapshot: ItemSnapshot): { id: string; byteLength: number }[] {
  return assetManifest(snapshot).map((e) => ({ id: e.id, byteLength: (e.byteLength ?? 0) + SEALED_OVERHEAD }));
}

export function payloadOf(snapshot: ItemSnapshot): Record<string, unknown> {
  const payload: Record<string, unknown> = {};
  for (const k of PAYLOAD_KEYS) if (snapshot[k] !== undefined) payload[k] = snapshot[k];
  return payload;
}

export type { CollectionSnapshot, ItemSnapshot };
