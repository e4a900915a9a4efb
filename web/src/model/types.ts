// The shapes the pages share with the native store. The store writes them;
// the pages read them and pass them back unchanged.
import type { Item, RichClipboardContent } from "../lib/item";

export type { Item, ItemFile, RichAsset, RichClipboardContent, RichFormat, RichItem } from "../lib/item";

export const ITEM_TYPES = ["text", "code", "image", "link", "files", "rich_content"] as const;
export type ItemType = (typeof ITEM_TYPES)[number];

export const RICH_SUB_TYPES = [
  "plain-text",
  "image",
  "html",
  "rtf",
  "tsv-table",
  "excalidraw",
  "office-word",
  "office-excel",
  "figma",
] as const;
export type RichSubType = (typeof RICH_SUB_TYPES)[number];

/** Format types that mark a drawing, in lower case. */
export const DRAWING_FORMAT_TYPES: readonly string[] = [
  "excalidraw",
  "excalidraw/clipboard",
  "excalidraw-api/clipboard",
  "application/vnd.excalidraw.clipboard+json",
];

export const DEFAULT_COLLECTION_ID = "default";

export const COLLECTION_COLORS = ["blue", "amber", "violet", "green", "red", "pink", "slate", "orange", "teal", "lime"] as const;
export type CollectionColor = (typeof COLLECTION_COLORS)[number];

export const COLLECTION_ICONS = ["folder", "briefcase", "code", "book-open", "star", "heart"] as const;
export type CollectionIcon = (typeof COLLECTION_ICONS)[number];

export const MEMBER_ROLES = ["editor", "viewer"] as const;
export type MemberRole = (typeof MEMBER_ROLES)[number];
export type CollectionRole = "owner" | MemberRole;

export interface CollectionMember {
  email: string;
  role: MemberRole;
}

export interface CollectionAudience {
  kind?: string;
  role?: string;
  enterpriseId?: string | null;
  groupIds?: string[];
  groupNames?: string[];
}

export interface Collection {
  id: string;
  name: string;
  color?: CollectionColor | string | null;
  icon?: CollectionIcon | string | null;
  ownerId?: string | null;
  ownerEmail?: string | null;
  visibility?: string;
  role?: CollectionRole | string;
  canManage?: boolean;
  audience?: CollectionAudience | null;
  members?: CollectionMember[];
  createdAt?: number;
  updatedAt?: number;
}

export interface CollectionSettings {
  name?: string;
  color?: CollectionColor;
  icon?: CollectionIcon;
  visibility?: string;
  members?: CollectionMember[];
  ownerEmail?: string | null;
  audience?: CollectionAudience;
}

export interface CreateCollectionRequest extends CollectionSettings {
  id: string;
}

export const FILTER_LIMITS = { values: 20, valueLength: 256, searchLength: 1000 } as const;

export interface FilterSource {
  kind: string;
  id: string;
  [field: string]: unknown;
}

export interface CollectionRef {
  id: string;
  [field: string]: unknown;
}

export interface ItemsFilter {
  search?: string;
  tags?: string[];
  sources?: FilterSource[];
  types?: string[];
  range?: { since?: string; before?: string };
  collection?: CollectionRef;
  collections?: CollectionRef[];
}

export interface PageRequest {
  rankedSearch?: boolean;
  cursor?: string;
  page?: number;
  limit?: number;
}

export interface ItemsPage {
  items: Item[];
  nextCursor?: string | null;
  totalCount?: number | null;
  pagesCount?: number | null;
  [field: string]: unknown;
}

export interface DeleteRequest {
  itemIds?: string[];
  itemId?: string;
  excludedItemIds?: string[];
  filter?: ItemsFilter;
}

export interface SourceApp {
  id: string;
  name: string;
  iconPng?: string | null;
}

export interface SourceNode {
  kind: string;
  id?: string;
  name?: string;
  icon?: string;
}

export interface ItemSource {
  version: 1;
  basis: "declared" | "observed";
  path: SourceNode[];
}

export interface CreateItem {
  id: string;
  source: "clipboard" | "manual" | "mcp";
  text?: string | null;
  image?: string | null;
  richContent?: RichClipboardContent | null;
  contentType: ItemType | null;
  subType: string | null;
  sourceApp?: SourceApp | null;
  itemSource?: ItemSource | null;
  files?: { name: string; mimeType?: string | null; byteLength?: number; assetId: string }[] | null;
}
