// Rules on collections and their members that the pages apply before the store.
import {
  COLLECTION_COLORS,
  COLLECTION_ICONS,
  DEFAULT_COLLECTION_ID,
  MEMBER_ROLES,
  type Collection,
  type CollectionColor,
  type CollectionIcon,
  type CollectionMember,
} from "./types";

const LOCAL_PART = /^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+$/;
const LABEL = /^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?$/;

/** The address trimmed and lower-cased when it is a plain e-mail address, else null. */
export function normalizeEmail(text: unknown): string | null {
  if (typeof text !== "string") return null;
  const email = text.trim().toLowerCase();
  if (email.length > 254) return null;
  const at = email.lastIndexOf("@");
  if (at < 0) return null;
  const local = email.slice(0, at);
  const domain = email.slice(at + 1);
  if (local.length < 1 || local.length > 64 || !LOCAL_PART.test(local)) return null;
  if (local.startsWith(".") || local.endsWith(".") || local.includes("..")) return null;
  const labels = domain.split(".");
  return labels.every((l) => LABEL.test(l)) ? email : null;
}

/**
 * The members with normalised addresses, or null when any entry fails: the
 * whole list is refused rather than sharing with only part of it.
 */
export function normalizeMembers(members: unknown, ownerEmail?: string | null): CollectionMember[] | null {
  let owner: string | null = null;
  if (ownerEmail !== undefined && ownerEmail !== null) {
    owner = normalizeEmail(ownerEmail);
    if (owner === null) return null;
  }
  if (!Array.isArray(members)) return null;
  const seen = new Set<string>();
  const out: CollectionMember[] = [];
  for (const m of members) {
    if (typeof m !== "object" || m === null || Array.isArray(m)) return null;
    const { email: raw, role } = m as { email?: unknown; role?: unknown };
    const email = normalizeEmail(raw);
    if (email === null || email === owner || seen.has(email)) return null;
    if (typeof role !== "string" || !(MEMBER_ROLES as readonly string[]).includes(role)) return null;
    seen.add(email);
    out.push({ email, role: role as CollectionMember["role"] });
  }
  return out;
}

export function canManage(collection: Pick<Collection, "canManage" | "role">): boolean {
  return typeof collection.canManage === "boolean" ? collection.canManage : collection.role === "owner";
}

export function canEdit(collection: Pick<Collection, "role">): boolean {
  return collection.role === "owner" || collection.role === "editor";
}

export function isCollectionColor(value: unknown): value is CollectionColor {
  return typeof value === "string" && (COLLECTION_COLORS as readonly string[]).includes(value);
}

export function isCollectionIcon(value: unknown): value is CollectionIcon {
  return typeof value === "string" && (COLLECTION_ICONS as readonly string[]).includes(value);
}

export function iconOf(collection: Pick<Collection, "icon">): CollectionIcon {
  return isCollectionIcon(collection.icon) ? collection.icon : "folder";
}

/** The trimmed name when it is 1 to 100 characters, else null. */
export function checkCollectionName(text: unknown): string | null {
  if (typeof text !== "string") return null;
  const name = text.trim();
  return name.length >= 1 && name.length <= 100 ? name : null;
}

export function shownColor(collection: Pick<Collection, "id" | "color">): CollectionColor {
  if (collection.id === DEFAULT_COLLECTION_ID) return "blue";
  return isCollectionColor(collection.color) ? collection.color : "violet";
}
