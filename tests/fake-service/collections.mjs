// The fake service's collection routes: shared collections are created,
// changed and deleted here first, then reach the other members by sync. Every
// reply and every pulled collection record is the caller's own view of it.
import { BadRequest } from "./accounts.mjs";
import { fromB64url, labels, p256Pair, unwrap } from "./crypto.mjs";

/** The fake's own device id, which every revision it writes carries. */
export const FAKE_DEVICE = "fakeServiceDevice0001";

export class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

const isObject = (v) => typeof v === "object" && v !== null && !Array.isArray(v);

/** A new revision under the fake's device id, later than every one it wrote before. */
export function nextRev(state) {
  const clock = (state.revClock ??= { ms: 0, counter: 0 });
  const now = Date.now();
  if (now > clock.ms) {
    clock.ms = now;
    clock.counter = 0;
  } else clock.counter += 1;
  return `${String(clock.ms).padStart(13, "0")}-${String(clock.counter).padStart(6, "0")}-${FAKE_DEVICE}`;
}

const accountByEmail = (state, email) => {
  const wanted = typeof email === "string" ? email.trim().toLowerCase() : null;
  for (const account of state.accounts.values()) if (account.email.toLowerCase() === wanted) return account;
  return null;
};

/** The caller's view of a stored collection record: its role, rights and owner. */
export function collectionView(state, userId, record) {
  const col = state.collections.get(record.id);
  const role = col?.members.get(userId) ?? "viewer";
  const owner = col ? state.accounts.get(col.owner) : null;
  return {
    ...record,
    ownerId: col?.owner ?? null,
    ownerEmail: owner?.email ?? null,
    role,
    canManage: role === "owner",
    visibility: record.visibility ?? "private",
    members: Array.isArray(record.members) ? record.members : [],
  };
}

/** The enterprise's private key as the fake holds it: opened from any member's grant. */
function enterprisePairOf(state, enterpriseId, version) {
  const ek = state.enterpriseKeys.get(`${enterpriseId}:${version}`);
  if (!ek) return null;
  for (const [holder, wrapped] of ek.grants) {
    const account = state.accounts.get(holder);
    if (!account) continue;
    return p256Pair(unwrap(account.pair, fromB64url(wrapped), labels.enterprisePrivateKey(enterpriseId, version, holder)));
  }
  return null;
}

/** The newest enterprise key the account holds, as the key bundle names it. */
export function enterpriseKeyOf(state, userId) {
  let best = null;
  for (const [eref, ek] of state.enterpriseKeys) {
    if (!ek.grants.has(userId)) continue;
    const at = eref.lastIndexOf(":");
    const entry = { enterpriseId: eref.slice(0, at), version: Number(eref.slice(at + 1)), publicKey: ek.publicKey };
    if (!best || entry.version > best.version) best = entry;
  }
  return best;
}

function checkOwnerGrant(state, c, userId, ownerGrant) {
  const account = state.accounts.get(userId);
  try {
    if (typeof ownerGrant !== "string") throw new Error("missing");
    const key = unwrap(account.pair, fromB64url(ownerGrant), labels.collectionKeyForUser(c, 1, userId));
    if (key.length !== 32) throw new Error("length");
  } catch {
    throw new BadRequest(`owner grant on ${c} does not open`);
  }
}

function checkEnterpriseGrant(state, c, userId, grant) {
  const ek = enterpriseKeyOf(state, userId);
  const pair = ek && isObject(grant) && grant.enterpriseKeyVersion === ek.version ? enterprisePairOf(state, ek.enterpriseId, ek.version) : null;
  try {
    if (!pair || typeof grant.wrapped !== "string") throw new Error("no key");
    const key = unwrap(pair, fromB64url(grant.wrapped), labels.collectionKeyForEnterprise(c, 1, ek.enterpriseId));
    if (key.length !== 32) throw new Error("length");
  } catch {
    throw new BadRequest(`enterprise grant on ${c} does not open`);
  }
  return { enterpriseId: ek.enterpriseId, enterpriseKeyVersion: ek.version, wrapped: grant.wrapped };
}

/** The member list as stored, and the test accounts it names joined with their roles. */
function applyMembers(state, col, members) {
  if (members === undefined) return undefined;
  if (!Array.isArray(members)) throw new BadRequest("members must be an array");
  const list = [];
  for (const m of members) {
    if (!isObject(m) || typeof m.email !== "string" || (m.role !== "editor" && m.role !== "viewer")) throw new BadRequest("malformed member");
    list.push({ email: m.email.trim().toLowerCase(), role: m.role });
  }
  for (const [member, role] of [...col.members]) if (role !== "owner") col.members.delete(member);
  for (const m of list) {
    const account = accountByEmail(state, m.email);
    if (account && account.userId !== col.owner) col.members.set(account.userId, m.role);
  }
  return list;
}

const SETTINGS = ["color", "icon", "visibility", "audience"];

function store(state, c, record) {
  state.seq += 1;
  state.records.set(`collection:${c}`, { seq: state.seq, kind: "collection", owner: state.collections.get(c).owner, record });
  return record;
}

/** POST "collections": the caller becomes the owner of a new collection. */
export function createCollection(state, userId, body) {
  if (!isObject(body) || typeof body.id !== "string" || body.id.length === 0) throw new BadRequest("id is required");
  if (typeof body.nameEnvelope !== "string" || !Number.isInteger(body.keyVersion)) throw new BadRequest("nameEnvelope and keyVersion are required");
  if (body.sharingVersion !== 1) throw new BadRequest("sharingVersion 1 is required");
  if ("name" in body || "ownerEmail" in body) throw new BadRequest("plain names are not accepted");
  if (state.collections.has(body.id)) throw new HttpError(409, "Collection already exists");
  checkOwnerGrant(state, body.id, userId, body.ownerGrant);
  const enterpriseGrant = body.enterpriseGrant === undefined ? null : checkEnterpriseGrant(state, body.id, userId, body.enterpriseGrant);
  const col = {
    owner: userId,
    members: new Map([[userId, "owner"]]),
    currentVersion: 1,
    grants: new Map([[`1|${userId}`, body.ownerGrant]]),
    nameEnvelope: body.nameEnvelope,
    rekey: false,
    enterpriseGrants: enterpriseGrant ? [enterpriseGrant] : [],
  };
  state.collections.set(body.id, col);
  const members = applyMembers(state, col, body.members ?? []);
  const now = Date.now();
  const record = { id: body.id, rev: nextRev(state), deletedAt: null, keyVersion: 1, nameEnvelope: body.nameEnvelope, createdAt: now, updatedAt: now, members };
  for (const k of SETTINGS) if (body[k] !== undefined) record[k] = body[k];
  record.visibility ??= "private";
  return collectionView(state, userId, store(state, body.id, record));
}

function ownedBy(state, userId, c) {
  const col = state.collections.get(c);
  const have = state.records.get(`collection:${c}`);
  if (!col || !have) throw new HttpError(404, "Collection not found");
  if (col.owner !== userId) throw new HttpError(403, "Only the owner can change this collection");
  return { col, have };
}

/** PATCH "collections/<id>": the owner changes settings, members or the sealed name. */
export function patchCollection(state, userId, c, body) {
  const { col, have } = ownedBy(state, userId, c);
  if (!isObject(body) || body.sharingVersion !== 1) throw new BadRequest("sharingVersion 1 is required");
  if ("name" in body || "ownerEmail" in body) throw new BadRequest("plain names are not accepted");
  const record = { ...have.record, rev: nextRev(state), updatedAt: Date.now() };
  if (body.nameEnvelope !== undefined) {
    if (typeof body.nameEnvelope !== "string" || body.keyVersion !== col.currentVersion) throw new BadRequest("the name must be sealed under the current key");
    record.nameEnvelope = body.nameEnvelope;
    record.keyVersion = body.keyVersion;
    col.nameEnvelope = body.nameEnvelope;
  }
  for (const k of SETTINGS) if (body[k] !== undefined) record[k] = body[k];
  const members = applyMembers(state, col, body.members);
  if (members !== undefined) record.members = members;
  return collectionView(state, userId, store(state, c, record));
}

/** DELETE "collections/<id>?sharing=1": the owner deletes it; members pull the tombstone. */
export function deleteCollection(state, userId, c, query) {
  if (query.get("sharing") !== "1") throw new BadRequest("sharing=1 is required");
  const { have } = ownedBy(state, userId, c);
  const now = Date.now();
  const record = { ...have.record, rev: nextRev(state), deletedAt: now, updatedAt: now, nameEnvelope: "" };
  return collectionView(state, userId, store(state, c, record));
}

/** Answers a request on "collections" or "collections/<id>"; undefined for other routes. */
export function collectionRoutes(state, userId, method, route, body, query) {
  if (route === "collections") {
    if (method !== "POST") throw new HttpError(405, "Method not allowed");
    return createCollection(state, userId, body);
  }
  const m = /^collections\/([^/]+)$/.exec(route);
  if (!m) return undefined;
  const c = decodeURIComponent(m[1]);
  if (method === "PATCH") return patchCollection(state, userId, c, body);
  if (method === "DELETE") return deleteCollection(state, userId, c, query);
  throw new HttpError(405, "Method not allowed");
}
