// Accounts, keys and the sync log of the fake service. The fake plays both
// the service and each test account's browser, so it keeps every account key
// and user private key: it needs them to check the grants it receives.
import { randomBytes } from "node:crypto";
import { b64url, derive, fromB64url, labels, open, p256Pair, seal, unwrap, wrap } from "./crypto.mjs";

const REV = /^(\d{13})-(\d{6})-(.+)$/;

/** Parses a revision text; null when it is not of the form "<13 digits>-<6 digits>-<device>". */
export function parseRev(rev) {
  const m = typeof rev === "string" ? REV.exec(rev) : null;
  return m ? { ms: Number(m[1]), counter: Number(m[2]), device: m[3] } : null;
}

/** Orders two parsed revisions: by time, then counter, then device id in UTF-16 code units. */
export function compareRev(a, b) {
  if (a.ms !== b.ms) return a.ms < b.ms ? -1 : 1;
  if (a.counter !== b.counter) return a.counter < b.counter ? -1 : 1;
  return a.device < b.device ? -1 : a.device > b.device ? 1 : 0;
}

export class BadRequest extends Error {}

const isObject = (v) => typeof v === "object" && v !== null && !Array.isArray(v);
const isInt = (v) => Number.isInteger(v) && v >= 0;

export function freshAccounts() {
  return {
    accounts: new Map(), // user id → {userId, email, ak, pair, wrappedPrivateKey}
    collections: new Map(), // collection id → {owner, members: Map user → role, currentVersion, grants: Map "v|user" → wrapped, nameEnvelope, rekey}
    records: new Map(), // "item:<id>" or "collection:<id>" → {seq, kind, owner, record}
    seq: 0,
    removed: new Map(), // user id → collection ids to name in the next pull
    armedRekeys: [], // {c, byUserId, forUserId}
    enterpriseRequests: [], // {enterpriseId, version, byUserId, recipients}
    enterpriseKeys: new Map(), // "e:v" → {publicKey, grants: Map user → wrapped}
    limits: { requestBytes: null, recordBytes: null },
  };
}

/** Creates a test account with its account key, user pair and bundle entry. */
export function createAccount(state, userId, email) {
  const ak = randomBytes(32);
  const pair = p256Pair();
  const wrappedPrivateKey = seal(derive(ak, labels.userPrivateKeyWrap), pair.privateKey, labels.userPrivateKey(userId));
  const account = { userId, email, ak, pair, wrappedPrivateKey };
  state.accounts.set(userId, account);
  return account;
}

const memberRole = (state, c, userId) => state.collections.get(c)?.members.get(userId) ?? null;

/** Opens a wrapped collection key for its recipient; a grant that does not open is a bad request. */
function checkGrant(state, c, v, recipientUserId, wrapped) {
  const recipient = state.accounts.get(recipientUserId);
  if (!recipient) throw new BadRequest(`unknown recipient ${recipientUserId}`);
  try {
    const key = unwrap(recipient.pair, fromB64url(wrapped), labels.collectionKeyForUser(c, v, recipientUserId));
    if (key.length !== 32) throw new Error("length");
  } catch {
    throw new BadRequest(`grant for ${recipientUserId} on ${c}:${v} does not open`);
  }
}

/** The key bundle of GET "keys" for `userId`. */
export function bundleFor(state, userId) {
  const account = state.accounts.get(userId);
  const collections = [];
  const pendingGrants = [];
  const rekeyRecipients = [];
  for (const [c, col] of state.collections) {
    if (!col.members.has(userId)) continue;
    for (const [key, wrapped] of col.grants) {
      const [v, holder] = splitGrantKey(key);
      if (holder !== userId) continue;
      collections.push({ collectionId: c, version: v, currentVersion: col.currentVersion, wrapped });
      for (const [member] of col.members) {
        if (member === userId || col.grants.has(`${v}|${member}`)) continue;
        const m = state.accounts.get(member);
        if (m) pendingGrants.push({ collectionId: c, version: v, recipientUserId: member, recipientPublicKey: b64url(m.pair.publicKey) });
      }
    }
    if (col.rekey && col.grants.has(`${col.currentVersion}|${userId}`)) {
      rekeyRecipients.push({
        collectionId: c,
        version: col.currentVersion,
        nameEnvelope: col.nameEnvelope,
        recipients: [...col.members.keys()]
          .filter((m) => state.accounts.has(m))
          .map((m) => ({ recipientUserId: m, recipientPublicKey: b64url(state.accounts.get(m).pair.publicKey) })),
      });
    }
  }
  return {
    account: { publicKey: b64url(account.pair.publicKey), wrappedPrivateKey: b64url(account.wrappedPrivateKey) },
    collections,
    enterpriseCollections: [],
    enterprises: enterpriseGrantsOf(state, userId),
    enterpriseKeyNeeded: state.enterpriseRequests
      .filter((r) => r.byUserId === userId)
      .map((r) => ({
        enterpriseId: r.enterpriseId,
        version: r.version,
        recipients: r.recipients
          .filter((m) => state.accounts.has(m))
          .map((m) => ({ recipientUserId: m, recipientPublicKey: b64url(state.accounts.get(m).pair.publicKey) })),
      })),
    pendingEnterpriseGrants: [],
    pendingGrants,
    rekeyRecipients,
  };
}

function splitGrantKey(key) {
  const bar = key.indexOf("|");
  return [Number(key.slice(0, bar)), key.slice(bar + 1)];
}

/** POST "keys/grants": every grant must open with its recipient's key. */
export function addGrants(state, userId, body) {
  if (!isObject(body) || !Array.isArray(body.grants)) throw new BadRequest("grants are required");
  for (const g of body.grants) {
    if (!isObject(g) || typeof g.collectionId !== "string" || !isInt(g.version) || typeof g.recipientUserId !== "string" || typeof g.wrapped !== "string")
      throw new BadRequest("malformed grant");
    const col = state.collections.get(g.collectionId);
    if (!col || !col.grants.has(`${g.version}|${userId}`)) throw new BadRequest(`no grant of ${g.collectionId}:${g.version} to pass on`);
    checkGrant(state, g.collectionId, g.version, g.recipientUserId, g.wrapped);
  }
  for (const g of body.grants) state.collections.get(g.collectionId).grants.set(`${g.version}|${g.recipientUserId}`, g.wrapped);
  return { ok: true, count: body.grants.length };
}

/** POST "keys/collections/<id>/versions": a new key version with its grants and re-sealed name. */
export function addCollectionVersion(state, userId, c, body) {
  const col = state.collections.get(c);
  if (!col || !col.members.has(userId)) throw new BadRequest(`unknown collection ${c}`);
  if (!isObject(body) || !isInt(body.version) || !Array.isArray(body.grants) || typeof body.nameEnvelope !== "string")
    throw new BadRequest("version, grants and nameEnvelope are required");
  if (body.version !== col.currentVersion + 1) throw new BadRequest(`version must be ${col.currentVersion + 1}`);
  for (const g of body.grants) {
    if (!isObject(g) || typeof g.recipientUserId !== "string" || typeof g.wrapped !== "string") throw new BadRequest("malformed grant");
    checkGrant(state, c, body.version, g.recipientUserId, g.wrapped);
  }
  for (const g of body.grants) col.grants.set(`${body.version}|${g.recipientUserId}`, g.wrapped);
  col.currentVersion = body.version;
  col.nameEnvelope = body.nameEnvelope;
  col.rekey = false;
  return { ok: true, version: body.version };
}

const ITEM_FIELDS = ["id", "rev", "deletedAt", "createdAt", "updatedAt", "derivationKind", "sourceItemId", "collectionId", "keyVersion", "contributorEmail", "assets", "envelope"];

function itemValid(r) {
  return (
    isObject(r) &&
    ITEM_FIELDS.every((f) => f in r) &&
    typeof r.id === "string" &&
    r.id.length > 0 &&
    parseRev(r.rev) &&
    typeof r.collectionId === "string" &&
    isInt(r.keyVersion) &&
    Array.isArray(r.assets) &&
    (r.envelope === null || typeof r.envelope === "string") &&
    (r.deletedAt === null || typeof r.deletedAt === "number")
  );
}

function collectionValid(r) {
  return isObject(r) && typeof r.id === "string" && r.id.length > 0 && parseRev(r.rev) && isInt(r.keyVersion) && typeof r.nameEnvelope === "string";
}

/** Applies one record by last writer wins; returns "applied", "stale" or a rejection reason. */
function applyRecord(state, kind, userId, r) {
  const key = `${kind}:${r.id}`;
  const have = state.records.get(key);
  if (have && have.owner !== userId && kind === "item" && r.collectionId === "default") return "forbidden";
  if (have && compareRev(parseRev(r.rev), parseRev(have.record.rev)) <= 0) return "stale";
  state.seq += 1;
  state.records.set(key, { seq: state.seq, kind, owner: have?.owner ?? userId, record: r });
  return "applied";
}

/** POST "sync/push". `rawLength` is the request body's size in bytes. */
export function push(state, userId, body) {
  applyArmedRekeys(state, userId);
  if (!isObject(body) || !Array.isArray(body.items ?? []) || !Array.isArray(body.collections ?? [])) throw new BadRequest("items and collections must be arrays");
  const reply = { applied: 0, stale: [], rejected: [] };
  const changed = { items: [], deleted: [], collections: 0 };
  const tooLarge = (r) => state.limits.recordBytes !== null && Buffer.byteLength(JSON.stringify(r)) > state.limits.recordBytes;
  const outcome = (id, result) => {
    if (result === "applied") reply.applied += 1;
    else if (result === "stale") reply.stale.push(id);
    else reply.rejected.push({ id, reason: result });
    return result === "applied";
  };
  for (const r of body.collections ?? []) {
    const id = isObject(r) && typeof r.id === "string" ? r.id : "";
    if (!collectionValid(r)) { outcome(id, "invalid"); continue; }
    if (tooLarge(r)) { outcome(id, "too_large"); continue; }
    let col = state.collections.get(r.id);
    if (!col) {
      if (!isObject(r.newKey) || typeof r.newKey.ownerGrant !== "string") { outcome(r.id, "invalid"); continue; }
      checkGrant(state, r.id, 1, userId, r.newKey.ownerGrant);
      col = { owner: userId, members: new Map([[userId, "owner"]]), currentVersion: 1, grants: new Map([[`1|${userId}`, r.newKey.ownerGrant]]), nameEnvelope: r.nameEnvelope, rekey: false };
      state.collections.set(r.id, col);
    } else {
      const role = col.members.get(userId);
      if (!role || role === "viewer") { outcome(r.id, "forbidden"); continue; }
      if (r.keyVersion < col.currentVersion) { outcome(r.id, "stale_key"); continue; }
    }
    const { newKey, ...record } = r;
    if (outcome(r.id, applyRecord(state, "collection", userId, record))) {
      if (r.deletedAt === null || r.deletedAt === undefined) col.nameEnvelope = r.nameEnvelope;
      changed.collections += 1;
    }
  }
  for (const r of body.items ?? []) {
    const id = isObject(r) && typeof r.id === "string" ? r.id : "";
    if (!itemValid(r)) { outcome(id, "invalid"); continue; }
    if (tooLarge(r)) { outcome(id, "too_large"); continue; }
    if (r.collectionId === "default") {
      if (r.keyVersion !== 0) { outcome(id, "invalid"); continue; }
    } else {
      const col = state.collections.get(r.collectionId);
      const role = memberRole(state, r.collectionId, userId);
      if (!col || !role || role === "viewer") { outcome(id, "forbidden"); continue; }
      if (r.keyVersion < col.currentVersion) { outcome(id, "stale_key"); continue; }
    }
    if (outcome(id, applyRecord(state, "item", userId, r))) (r.deletedAt === null ? changed.items : changed.deleted).push(id);
  }
  return { reply, changed };
}

const visible = (state, userId, entry) => {
  if (entry.kind === "collection") return state.collections.get(entry.record.id)?.members.has(userId) ?? false;
  if (entry.record.collectionId === "default") return entry.owner === userId;
  return state.collections.get(entry.record.collectionId)?.members.has(userId) ?? false;
};

const cursorText = (seq) => b64url(Buffer.from(`seq:${seq}`));
function cursorSeq(state, since) {
  if (since === "0") return 0;
  let text;
  try {
    text = fromB64url(since).toString("utf8");
  } catch {
    return null;
  }
  const m = /^seq:(\d+)$/.exec(text);
  if (!m || Number(m[1]) > state.seq) return null;
  return Number(m[1]);
}

/** GET "sync/pull": the account's records after `since`, oldest first, `limit` at most. */
export function pull(state, userId, since, limit) {
  const from = cursorSeq(state, since ?? "0");
  if (from === null) throw new BadRequest("unknown cursor");
  const n = Number(limit ?? 100);
  if (!Number.isInteger(n) || n < 1) throw new BadRequest("limit must be a positive integer");
  const entries = [...state.records.values()].filter((e) => e.seq > from && visible(state, userId, e)).sort((a, b) => a.seq - b.seq);
  const page = entries.slice(0, n);
  const items = page.filter((e) => e.kind === "item").map((e) => e.record);
  const collections = page.filter((e) => e.kind === "collection").map((e) => e.record);
  const last = page.length > 0 ? page[page.length - 1].seq : from;
  const reply = { items, next: cursorText(last), hasMore: entries.length > n };
  if (collections.length > 0) reply.collections = collections;
  const removed = state.removed.get(userId);
  if (removed && removed.size > 0) {
    reply.removedCollections = [...removed];
    state.removed.delete(userId);
  }
  return reply;
}

/** The collection key of (c, v) as the fake holds it: opened from any member's grant. */
export function collectionKeyOf(state, c, v) {
  const col = state.collections.get(c);
  if (!col) throw new BadRequest(`unknown collection ${c}`);
  for (const [key, wrapped] of col.grants) {
    const [version, holder] = splitGrantKey(key);
    if (version !== v) continue;
    const account = state.accounts.get(holder);
    if (account) return unwrap(account.pair, fromB64url(wrapped), labels.collectionKeyForUser(c, v, holder));
  }
  throw new BadRequest(`no grant of ${c}:${v}`);
}

const PAYLOAD_KEYS = ["source", "text", "image", "contentType", "subType", "sourceApp", "itemSource", "files", "codeLanguage", "richContent", "sourceLanguage", "targetLanguage", "tags", "assetKeys"];

/** Seals a plain copy for `userId` as another of the account's devices would. */
export function sealItemAs(state, userId, snapshot) {
  const account = state.accounts.get(userId);
  if (!account) throw new BadRequest(`unknown account ${userId}`);
  const collectionId = snapshot.collectionId ?? "default";
  const keyVersion = collectionId === "default" ? 0 : state.collections.get(collectionId)?.currentVersion ?? 1;
  const tomb = snapshot.deletedAt !== null && snapshot.deletedAt !== undefined;
  const record = {
    id: snapshot.id,
    rev: snapshot.rev,
    deletedAt: snapshot.deletedAt ?? null,
    createdAt: snapshot.createdAt ?? 0,
    updatedAt: snapshot.updatedAt ?? 0,
    derivationKind: snapshot.derivationKind ?? null,
    sourceItemId: snapshot.sourceItemId ?? null,
    collectionId,
    keyVersion,
    contributorEmail: snapshot.contributorEmail ?? null,
    assets: tomb ? [] : (snapshot.assets ?? []),
    envelope: null,
  };
  if (tomb) return record;
  const payload = {};
  for (const k of PAYLOAD_KEYS) if (snapshot[k] !== undefined) payload[k] = snapshot[k];
  const key = collectionId === "default" ? derive(account.ak, labels.itemsKey) : collectionKeyOf(state, collectionId, keyVersion);
  const keyRef = collectionId === "default" ? "default" : `${collectionId}:${keyVersion}`;
  record.envelope = b64url(seal(key, Buffer.from(JSON.stringify(payload)), labels.item(record.id, keyRef)));
  return record;
}

/** Puts records sealed as another device straight into the log. */
export function insertRecords(state, userId, items) {
  for (const snapshot of items) {
    const record = sealItemAs(state, userId, snapshot);
    state.seq += 1;
    state.records.set(`item:${record.id}`, { seq: state.seq, kind: "item", owner: userId, record });
  }
  return items.length;
}

/** A pushed copy opened with the account's keys: {record, payload}. */
export function readRecord(state, userId, id) {
  const entry = state.records.get(`item:${id}`);
  if (!entry) return null;
  const r = entry.record;
  if (r.envelope === null) return { record: r, payload: null };
  const account = state.accounts.get(userId);
  const key = r.collectionId === "default" ? derive(account.ak, labels.itemsKey) : collectionKeyOf(state, r.collectionId, r.keyVersion);
  const keyRef = r.collectionId === "default" ? "default" : `${r.collectionId}:${r.keyVersion}`;
  const payload = JSON.parse(open(key, fromB64url(r.envelope), labels.item(r.id, keyRef)).toString("utf8"));
  return { record: r, payload };
}

/** Takes `userId` out of a collection; its next pull names it in removedCollections. */
export function removeFromCollection(state, userId, c) {
  const col = state.collections.get(c);
  if (!col) throw new BadRequest(`unknown collection ${c}`);
  col.members.delete(userId);
  for (const key of [...col.grants.keys()]) if (splitGrantKey(key)[1] === userId) col.grants.delete(key);
  if (!state.removed.has(userId)) state.removed.set(userId, new Set());
  state.removed.get(userId).add(c);
}

/** Another member re-keys `c` at once when `forUserId`'s next push arrives. */
export function armRekey(state, c, byUserId, forUserId) {
  const col = state.collections.get(c);
  if (!col || !col.members.has(byUserId)) throw new BadRequest(`${byUserId} is not a member of ${c}`);
  state.armedRekeys.push({ c, byUserId, forUserId });
}

/** Applies the re-keys armed for `userId`'s push: a new version granted to every member. */
export function applyArmedRekeys(state, userId) {
  const now = state.armedRekeys.filter((r) => r.forUserId === userId);
  state.armedRekeys = state.armedRekeys.filter((r) => r.forUserId !== userId);
  for (const { c } of now) {
    const col = state.collections.get(c);
    if (!col) continue;
    const oldKey = collectionKeyOf(state, c, col.currentVersion);
    const next = col.currentVersion + 1;
    const key = randomBytes(32);
    for (const member of col.members.keys()) {
      const m = state.accounts.get(member);
      if (m) col.grants.set(`${next}|${member}`, b64url(wrap(m.pair.publicKey, key, labels.collectionKeyForUser(c, next, member))));
    }
    if (col.nameEnvelope) {
      const name = open(oldKey, fromB64url(col.nameEnvelope), labels.collectionName(c, col.currentVersion));
      col.nameEnvelope = b64url(seal(key, name, labels.collectionName(c, next)));
    }
    col.currentVersion = next;
  }
}

function enterpriseGrantsOf(state, userId) {
  const out = [];
  for (const [eref, ek] of state.enterpriseKeys) {
    const wrapped = ek.grants.get(userId);
    if (!wrapped) continue;
    const at = eref.lastIndexOf(":");
    out.push({ enterpriseId: eref.slice(0, at), version: Number(eref.slice(at + 1)), wrapped, publicKey: ek.publicKey });
  }
  return out;
}

/** Asks `byUserId` to create version `version` of an enterprise key for `recipients`. */
export function requestEnterpriseKey(state, enterpriseId, version, byUserId, recipients) {
  if (!state.accounts.has(byUserId)) throw new BadRequest(`unknown account ${byUserId}`);
  state.enterpriseRequests.push({ enterpriseId, version, byUserId, recipients });
}

/** POST "keys/enterprises/<id>/versions": the grants must open to a scalar of the public key. */
export function addEnterpriseVersion(state, userId, enterpriseId, body) {
  const at = state.enterpriseRequests.findIndex((r) => r.enterpriseId === enterpriseId && r.byUserId === userId && r.version === body?.version);
  if (at < 0) throw new BadRequest(`no enterprise key ${enterpriseId}:${body?.version} was asked of ${userId}`);
  if (typeof body.publicKey !== "string" || !Array.isArray(body.grants)) throw new BadRequest("publicKey and grants are required");
  const publicKey = fromB64url(body.publicKey);
  const grants = new Map();
  for (const g of body.grants) {
    const recipient = state.accounts.get(g?.recipientUserId);
    if (!recipient || typeof g.wrapped !== "string") throw new BadRequest("malformed grant");
    let scalar;
    try {
      scalar = unwrap(recipient.pair, fromB64url(g.wrapped), labels.enterprisePrivateKey(enterpriseId, body.version, g.recipientUserId));
    } catch {
      throw new BadRequest(`grant for ${g.recipientUserId} does not open`);
    }
    if (!p256Pair(scalar).publicKey.equals(publicKey)) throw new BadRequest(`grant for ${g.recipientUserId} is not the key's scalar`);
    grants.set(g.recipientUserId, g.wrapped);
  }
  state.enterpriseRequests.splice(at, 1);
  state.enterpriseKeys.set(`${enterpriseId}:${body.version}`, { publicKey: body.publicKey, grants });
  return { ok: true };
}
