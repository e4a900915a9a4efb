// The collection record as the service returns it from the collection routes,
// checked field by field before anything of it reaches the local store.
import { isCollectionColor, isCollectionIcon } from "../model/collections";
import type { SealedCollectionRecord } from "../keys/records";

export const INVALID_COLLECTION_RESPONSE = "Invalid collection response";

export interface ServiceCollectionRecord extends SealedCollectionRecord {
  id: string;
  nameEnvelope: string;
  rev: string;
  keyVersion: number;
  createdAt: number;
  updatedAt: number;
  deletedAt: number | null;
  ownerId: string | null;
  ownerEmail: string | null;
  visibility: "private" | "shared";
  role: "owner" | "editor" | "viewer";
  members: { email: string; role: "editor" | "viewer" }[];
  color?: string;
  icon?: string;
  canManage?: boolean;
  audience?: {
    kind: "enterprise" | "group";
    role: "editor" | "viewer";
    enterpriseId: string;
    groupIds: string[];
    groupNames: string[];
  } | null;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const isFiniteNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isStrings = (v: unknown): v is string[] => Array.isArray(v) && v.every((s) => typeof s === "string");
const nullOrString = (v: unknown) => v === null || v === undefined || typeof v === "string";
const isMemberRole = (v: unknown): v is "editor" | "viewer" => v === "editor" || v === "viewer";

function fail(): never {
  throw new Error(INVALID_COLLECTION_RESPONSE);
}

function checkAudience(v: unknown): ServiceCollectionRecord["audience"] {
  if (v === undefined || v === null) return null;
  if (!isObject(v)) fail();
  const { kind, role, enterpriseId, groupIds, groupNames } = v;
  if (kind !== "enterprise" && kind !== "group") fail();
  if (!isMemberRole(role) || typeof enterpriseId !== "string" || !isStrings(groupIds) || !isStrings(groupNames)) fail();
  if (groupIds.length !== groupNames.length) fail();
  if ((kind === "group") !== groupIds.length > 0) fail();
  return { kind, role, enterpriseId, groupIds: [...groupIds], groupNames: [...groupNames] };
}

/**
 * The record with only the fields the local store takes, or "Invalid collection
 * response" on any breach. A colour or icon outside its words is dropped, a
 * non-boolean `canManage` too: they are presentation, not access.
 */
export function checkCollectionRecord(value: unknown): ServiceCollectionRecord {
  if (!isObject(value)) fail();
  const r = value;
  if (typeof r.id !== "string" || typeof r.nameEnvelope !== "string" || typeof r.rev !== "string") fail();
  if (!Number.isSafeInteger(r.keyVersion)) fail();
  if (!isFiniteNumber(r.createdAt) || !isFiniteNumber(r.updatedAt)) fail();
  if (!(r.deletedAt === null || r.deletedAt === undefined || isFiniteNumber(r.deletedAt))) fail();
  if (!nullOrString(r.ownerId) || !nullOrString(r.ownerEmail)) fail();
  if (r.visibility !== "private" && r.visibility !== "shared") fail();
  if (r.role !== "owner" && r.role !== "editor" && r.role !== "viewer") fail();
  if (!Array.isArray(r.members)) fail();
  const members = r.members.map((m) => {
    if (!isObject(m) || typeof m.email !== "string" || !isMemberRole(m.role)) fail();
    return { email: m.email, role: m.role };
  });
  const audience = checkAudience(r.audience);
  const out: ServiceCollectionRecord = {
    id: r.id,
    rev: r.rev,
    deletedAt: (r.deletedAt as number | null | undefined) ?? null,
    keyVersion: r.keyVersion as number,
    nameEnvelope: r.nameEnvelope,
    createdAt: r.createdAt,
    updatedAt: r.updatedAt,
    ownerId: (r.ownerId as string | null | undefined) ?? null,
    ownerEmail: (r.ownerEmail as string | null | undefined) ?? null,
    visibility: r.visibility,
    role: r.role,
    members,
    audience,
  };
  if (isCollectionColor(r.color)) out.color = r.color;
  if (isCollectionIcon(r.icon)) out.icon = r.icon;
  if (typeof r.canManage === "boolean") out.canManage = r.canManage;
  return out;
}
