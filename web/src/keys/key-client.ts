// One account's keys on this device: the key bundle from the service, the
// keys opened from it, the key work the service asks of every client, and
// the sealing and opening of sync records under those keys.
import { HttpRequestError, type ApiClient } from "../api/client";
import { equalBytes, fromB64url, fromUtf8, toB64url, utf8 } from "../crypto/bytes";
import { isValidPoint, type Cipher, type P256Pair } from "../crypto/cipher";
import { DecryptError, derive, open, seal, unwrap, wrap } from "../crypto/envelope";
import { ENTERPRISE_KEY_CHECK_LABEL, ITEMS_KEY_LABEL, USER_PRIVATE_KEY_WRAP_LABEL, labels } from "../crypto/labels";
import {
  OWN_ITEM_FIELDS,
  payloadOf,
  tombstoneDefaults,
  wireManifest,
  type CollectionSnapshot,
  type ItemSnapshot,
  type SealedCollectionRecord,
  type SealedItemRecord,
} from "./records";

export class MissingKeyError extends Error {
  override readonly name = "MissingKeyError";
  constructor(readonly keyName: string) {
    super(`Missing encryption key: ${keyName}`);
  }
}

export interface UserGrant {
  collectionId: string;
  version: number;
  currentVersion: number;
  wrapped: string;
}
export interface EnterpriseHeldGrant extends UserGrant {
  enterpriseId: string;
  enterpriseKeyVersion: number;
  nameEnvelope?: string;
}
export interface EnterpriseGrant {
  enterpriseId: string;
  version: number;
  wrapped: string;
  publicKey: string;
}
export interface Recipient {
  recipientUserId: string;
  recipientPublicKey: string;
}
export interface PendingGrant {
  collectionId: string;
  version: number;
  recipientUserId?: string;
  recipientEnterpriseId?: string;
  enterpriseKeyVersion?: number;
  recipientPublicKey: string;
}
export interface KeyBundle {
  account: { publicKey: string; wrappedPrivateKey: string };
  collections?: UserGrant[];
  enterpriseCollections?: EnterpriseHeldGrant[];
  enterprises?: EnterpriseGrant[];
  enterpriseKey?: { enterpriseId: string; version: number; publicKey: string } | null;
  enterpriseKeyNeeded?: { enterpriseId: string; version: number; recipients: Recipient[] }[];
  pendingEnterpriseGrants?: ({ enterpriseId: string; version: number } & Recipient)[];
  pendingGrants?: PendingGrant[];
  rekeyRecipients?: {
    collectionId: string;
    version: number;
    nameEnvelope: string;
    recipients: Recipient[];
    enterprise?: { enterpriseId: string; enterpriseKeyVersion: number; publicKey: string } | null;
  }[];
}

export interface KeyClient {
  readonly userId: string;
  refresh(): Promise<void>;
  maintain(): Promise<void>;
  createCollectionKey(collectionId: string): Promise<{ version: 1; ownerGrant: string }>;
  wrapForEnterprise(collectionId: string, version: number): Promise<{ enterpriseKeyVersion: number; wrapped: string } | null>;
  sealCollectionName(collectionId: string, name: string): Promise<{ keyVersion: number; nameEnvelope: string; newKey?: { ownerGrant: string } }>;
  openCollectionName(collectionId: string, version: number, envelope: string): Promise<string>;
  sealItem(snapshot: ItemSnapshot): Promise<SealedItemRecord>;
  openItem(record: SealedItemRecord): Promise<ItemSnapshot>;
  sealCollection(snapshot: CollectionSnapshot): Promise<SealedCollectionRecord>;
  openCollection(record: SealedCollectionRecord): Promise<CollectionSnapshot>;
}

export interface KeyClientOptions {
  cipher: Cipher;
  api: ApiClient;
  userId: string;
  /** The account key as a non-extractable HKDF key (or raw bytes in tests). */
  accountKey: CryptoKey | Uint8Array;
  /** The manifest entries a copy pushes; by default its assets' plain sizes plus the sealed overhead. */
  assetManifest?: (snapshot: ItemSnapshot) => { id: string; byteLength: number }[];
  warn?: (message: string) => void;
}

const KEY_BYTES = 32;
const CHUNK = 200;
const ref = (id: string, version: number) => `${id}:${version}`;

function chunks<T>(list: T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

/** An unwrapped key must be exactly 32 bytes; anything else cannot be a key of this system. */
function keyBytes(bytes: Uint8Array): Uint8Array {
  if (bytes.length !== KEY_BYTES) throw new DecryptError();
  return bytes;
}

/** The key of a delivered handoff for `recipientKeyId`, or null when there is none. */
export async function fetchKeyDelivery(api: ApiClient, recipientKeyId: string): Promise<{ wrapped: string } | null> {
  try {
    return await api.get<{ wrapped: string }>(`keys/deliveries/${encodeURIComponent(recipientKeyId)}`);
  } catch (e) {
    if (e instanceof HttpRequestError && e.status === 404) return null;
    throw e;
  }
}

export async function createKeyClient(options: KeyClientOptions): Promise<KeyClient> {
  const { cipher, api, userId } = options;
  const warn = options.warn ?? ((m: string) => console.warn(m));
  const manifest = options.assetManifest ?? wireManifest;

  let bundle = await api.get<KeyBundle>("keys");
  const [itemsKey, privateKeyWrap] = await Promise.all([
    derive(cipher, options.accountKey, ITEMS_KEY_LABEL),
    derive(cipher, options.accountKey, USER_PRIVATE_KEY_WRAP_LABEL),
  ]);
  const userPair: P256Pair = {
    publicKey: fromB64url(bundle.account.publicKey),
    privateKey: await open(cipher, privateKeyWrap, fromB64url(bundle.account.wrappedPrivateKey), labels.userPrivateKey(userId)),
  };

  let currentVersions = new Map<string, number>();
  let userGrants = new Map<string, UserGrant>();
  let heldGrants = new Map<string, EnterpriseHeldGrant>();
  let enterprises = new Map<string, EnterpriseGrant>();
  const collectionKeys = new Map<string, Promise<Uint8Array>>();
  const enterprisePairs = new Map<string, Promise<P256Pair>>();
  const pendingFirst = new Map<string, { key: Uint8Array; ownerGrant: string }>();
  const warned = new Set<string>();

  function apply(next: KeyBundle): void {
    const nextUser = new Map((next.collections ?? []).map((g) => [ref(g.collectionId, g.version), g]));
    const nextHeld = new Map((next.enterpriseCollections ?? []).map((g) => [ref(g.collectionId, g.version), g]));
    const nextEnterprises = new Map((next.enterprises ?? []).map((e) => [ref(e.enterpriseId, e.version), e]));
    const evictedPairs = new Set<string>();
    for (const eref of [...enterprisePairs.keys()]) {
      const was = enterprises.get(eref);
      const now = nextEnterprises.get(eref);
      if (!now || !was || now.wrapped !== was.wrapped || now.publicKey !== was.publicKey) {
        enterprisePairs.delete(eref);
        evictedPairs.add(eref);
      }
    }
    for (const kref of [...collectionKeys.keys()]) {
      if (nextUser.has(kref)) continue;
      const was = heldGrants.get(kref);
      const now = nextHeld.get(kref);
      if (!now || !was || now.wrapped !== was.wrapped || evictedPairs.has(ref(now.enterpriseId, now.enterpriseKeyVersion)))
        collectionKeys.delete(kref);
    }
    const versions = new Map<string, number>();
    for (const g of nextUser.values()) versions.set(g.collectionId, Math.max(versions.get(g.collectionId) ?? 0, g.currentVersion));
    for (const c of versions.keys()) pendingFirst.delete(c);
    bundle = next;
    userGrants = nextUser;
    heldGrants = nextHeld;
    enterprises = nextEnterprises;
    currentVersions = versions;
  }
  apply(bundle);

  const refresh = async () => apply(await api.get<KeyBundle>("keys"));

  function enterprisePair(enterpriseId: string, version: number): Promise<P256Pair> {
    const eref = ref(enterpriseId, version);
    const cached = enterprisePairs.get(eref);
    if (cached) return cached;
    const entry = enterprises.get(eref);
    if (!entry) return Promise.reject(new MissingKeyError(`enterprise:${eref}`));
    const opening = (async () => {
      const privateKey = keyBytes(
        await unwrap(cipher, userPair, fromB64url(entry.wrapped), labels.enterprisePrivateKey(enterpriseId, version, userId)),
      );
      const pair = { privateKey, publicKey: fromB64url(entry.publicKey) };
      try {
        const probe = cipher.random(KEY_BYTES);
        const back = await unwrap(cipher, pair, await wrap(cipher, pair.publicKey, probe, ENTERPRISE_KEY_CHECK_LABEL), ENTERPRISE_KEY_CHECK_LABEL);
        if (!equalBytes(back, probe)) throw new Error("mismatch");
      } catch {
        throw new DecryptError("enterprise private key does not match its public key");
      }
      return pair;
    })();
    enterprisePairs.set(eref, opening);
    // A pair that failed to open is tried again on the next call.
    opening.catch(() => {
      if (enterprisePairs.get(eref) === opening) enterprisePairs.delete(eref);
    });
    return opening;
  }

  function collectionKey(collectionId: string, version: number): Promise<Uint8Array> {
    const kref = ref(collectionId, version);
    const cached = collectionKeys.get(kref);
    if (cached) return cached;
    const user = userGrants.get(kref);
    const held = heldGrants.get(kref);
    let opening: Promise<Uint8Array>;
    if (user) {
      opening = unwrap(cipher, userPair, fromB64url(user.wrapped), labels.collectionKeyForUser(collectionId, version, userId)).then(keyBytes);
    } else if (held) {
      opening = enterprisePair(held.enterpriseId, held.enterpriseKeyVersion).then(async (pair) =>
        keyBytes(await unwrap(cipher, pair, fromB64url(held.wrapped), labels.collectionKeyForEnterprise(collectionId, version, held.enterpriseId))),
      );
    } else {
      const first = version === 1 ? pendingFirst.get(collectionId) : undefined;
      return first ? Promise.resolve(first.key) : Promise.reject(new MissingKeyError(kref));
    }
    // A key that failed stays failed here until a refresh evicts it.
    opening.catch(() => undefined);
    collectionKeys.set(kref, opening);
    return opening;
  }

  function currentVersion(collectionId: string): number {
    const v = currentVersions.get(collectionId);
    if (v !== undefined) return v;
    if (pendingFirst.has(collectionId)) return 1;
    throw new MissingKeyError(collectionId);
  }

  /** The recipient's point, or null (with one warning per entry) when it is not a valid P-256 key. */
  async function recipientPoint(text: string, reference: string): Promise<Uint8Array | null> {
    let bytes: Uint8Array | null = null;
    try {
      bytes = fromB64url(text);
    } catch {
      bytes = null;
    }
    if (bytes && (await isValidPoint(bytes))) return bytes;
    const message = `keys: invalid recipient key ${reference}`;
    if (!warned.has(message)) {
      warned.add(message);
      warn(message);
    }
    return null;
  }

  const wrapText = async (recipient: Uint8Array, plaintext: Uint8Array, label: string) =>
    toB64url(await wrap(cipher, recipient, plaintext, label));

  async function createCollectionKey(collectionId: string) {
    let first = pendingFirst.get(collectionId);
    if (!first) {
      const key = cipher.random(KEY_BYTES);
      const ownerGrant = await wrapText(userPair.publicKey, key, labels.collectionKeyForUser(collectionId, 1, userId));
      // Another call may have created it meanwhile: keep the first.
      first = pendingFirst.get(collectionId) ?? { key, ownerGrant };
      pendingFirst.set(collectionId, first);
    }
    return { version: 1 as const, ownerGrant: first.ownerGrant };
  }

  async function openCollectionName(collectionId: string, version: number, envelope: string): Promise<string> {
    const key = await collectionKey(collectionId, version);
    try {
      return fromUtf8(await open(cipher, key, fromB64url(envelope), labels.collectionName(collectionId, version)));
    } catch {
      throw new DecryptError("invalid collection envelope");
    }
  }

  async function sealCollectionName(collectionId: string, name: string) {
    const hasGrant = [...userGrants.values()].some((g) => g.collectionId === collectionId);
    const newKey = hasGrant ? undefined : { ownerGrant: (await createCollectionKey(collectionId)).ownerGrant };
    const keyVersion = currentVersion(collectionId);
    const key = await collectionKey(collectionId, keyVersion);
    const nameEnvelope = toB64url(await seal(cipher, key, utf8(name), labels.collectionName(collectionId, keyVersion)));
    return newKey ? { keyVersion, nameEnvelope, newKey } : { keyVersion, nameEnvelope };
  }

  async function maintain(): Promise<void> {
    await refresh();

    const needed = bundle.enterpriseKeyNeeded ?? [];
    for (const entry of needed) {
      const pair = await cipher.p256Generate();
      const grants: { recipientUserId: string; wrapped: string }[] = [];
      for (const r of entry.recipients) {
        const point = await recipientPoint(r.recipientPublicKey, `enterprise:${ref(entry.enterpriseId, entry.version)} ${r.recipientUserId}`);
        if (!point) continue;
        grants.push({
          recipientUserId: r.recipientUserId,
          wrapped: await wrapText(point, pair.privateKey, labels.enterprisePrivateKey(entry.enterpriseId, entry.version, r.recipientUserId)),
        });
      }
      await api.post(`keys/enterprises/${encodeURIComponent(entry.enterpriseId)}/versions`, {
        json: { version: entry.version, publicKey: toB64url(pair.publicKey), grants },
      });
    }
    if (needed.length > 0) await refresh();

    const enterpriseGrants: { enterpriseId: string; version: number; recipientUserId: string; wrapped: string }[] = [];
    for (const g of bundle.pendingEnterpriseGrants ?? []) {
      const point = await recipientPoint(g.recipientPublicKey, `enterprise:${ref(g.enterpriseId, g.version)} ${g.recipientUserId}`);
      if (!point) continue;
      const pair = await enterprisePair(g.enterpriseId, g.version);
      enterpriseGrants.push({
        enterpriseId: g.enterpriseId,
        version: g.version,
        recipientUserId: g.recipientUserId,
        wrapped: await wrapText(point, pair.privateKey, labels.enterprisePrivateKey(g.enterpriseId, g.version, g.recipientUserId)),
      });
    }
    for (const part of chunks(enterpriseGrants, CHUNK)) await api.post("keys/enterprises/grants", { json: { grants: part } });

    const nameChecks = new Map<string, Promise<boolean>>();
    const passesNameCheck = (c: string, v: number): Promise<boolean> => {
      const kref = ref(c, v);
      let check = nameChecks.get(kref);
      if (!check) {
        const held = heldGrants.get(kref);
        check =
          !userGrants.has(kref) && held && held.currentVersion === v && held.nameEnvelope
            ? openCollectionName(c, v, held.nameEnvelope).then(
                () => true,
                () => false,
              )
            : Promise.resolve(true);
        nameChecks.set(kref, check);
      }
      return check;
    };
    const grants: Record<string, unknown>[] = [];
    for (const g of bundle.pendingGrants ?? []) {
      const kref = ref(g.collectionId, g.version);
      if (!userGrants.has(kref) && !heldGrants.has(kref)) continue;
      if (!(await passesNameCheck(g.collectionId, g.version))) continue;
      const recipient = g.recipientEnterpriseId !== undefined ? `enterprise:${g.recipientEnterpriseId}` : `user:${g.recipientUserId}`;
      const point = await recipientPoint(g.recipientPublicKey, `${kref} ${recipient}`);
      if (!point) continue;
      const key = await collectionKey(g.collectionId, g.version);
      if (g.recipientEnterpriseId !== undefined) {
        grants.push({
          collectionId: g.collectionId,
          version: g.version,
          recipientEnterpriseId: g.recipientEnterpriseId,
          enterpriseKeyVersion: g.enterpriseKeyVersion,
          wrapped: await wrapText(point, key, labels.collectionKeyForEnterprise(g.collectionId, g.version, g.recipientEnterpriseId)),
        });
      } else {
        grants.push({
          collectionId: g.collectionId,
          version: g.version,
          recipientUserId: g.recipientUserId,
          wrapped: await wrapText(point, key, labels.collectionKeyForUser(g.collectionId, g.version, g.recipientUserId!)),
        });
      }
    }
    for (const part of chunks(grants, CHUNK)) await api.post("keys/grants", { json: { grants: part } });

    const rekeys = bundle.rekeyRecipients ?? [];
    for (const entry of rekeys) {
      const c = entry.collectionId;
      const name = await openCollectionName(c, entry.version, entry.nameEnvelope);
      const next = entry.version + 1;
      const key = cipher.random(KEY_BYTES);
      const versionGrants: { recipientUserId: string; wrapped: string }[] = [];
      for (const r of entry.recipients) {
        const point = await recipientPoint(r.recipientPublicKey, `${ref(c, entry.version)} rekey user:${r.recipientUserId}`);
        if (!point) continue;
        versionGrants.push({ recipientUserId: r.recipientUserId, wrapped: await wrapText(point, key, labels.collectionKeyForUser(c, next, r.recipientUserId)) });
      }
      const body: Record<string, unknown> = {
        version: next,
        grants: versionGrants,
        nameEnvelope: toB64url(await seal(cipher, key, utf8(name), labels.collectionName(c, next))),
      };
      const ent = entry.enterprise;
      if (ent) {
        const point = await recipientPoint(ent.publicKey, `${ref(c, entry.version)} rekey enterprise:${ent.enterpriseId}`);
        if (point)
          body.enterpriseGrant = {
            enterpriseKeyVersion: ent.enterpriseKeyVersion,
            wrapped: await wrapText(point, key, labels.collectionKeyForEnterprise(c, next, ent.enterpriseId)),
          };
      }
      await api.post(`keys/collections/${encodeURIComponent(c)}/versions`, { json: body });
    }
    if (rekeys.length > 0) await refresh();
  }

  async function sealItem(snapshot: ItemSnapshot): Promise<SealedItemRecord> {
    const collectionId = typeof snapshot.collectionId === "string" && snapshot.collectionId !== "" ? snapshot.collectionId : "default";
    const isDefault = collectionId === "default";
    const keyVersion = isDefault ? 0 : currentVersion(collectionId);
    const deletedAt = snapshot.deletedAt ?? null;
    const record: SealedItemRecord = {
      id: snapshot.id,
      rev: snapshot.rev,
      deletedAt,
      createdAt: snapshot.createdAt,
      updatedAt: snapshot.updatedAt,
      derivationKind: snapshot.derivationKind ?? null,
      sourceItemId: (snapshot.sourceItemId as string | null | undefined) ?? null,
      collectionId,
      keyVersion,
      contributorEmail: (snapshot.contributorEmail as string | null | undefined) ?? null,
      assets: [],
      envelope: null,
    };
    if (deletedAt !== null) return record;
    const key = isDefault ? itemsKey : await collectionKey(collectionId, keyVersion);
    const keyRef = isDefault ? "default" : ref(collectionId, keyVersion);
    record.assets = manifest(snapshot);
    record.envelope = toB64url(await seal(cipher, key, utf8(JSON.stringify(payloadOf(snapshot))), labels.item(snapshot.id, keyRef)));
    return record;
  }

  const ownFields = (record: SealedItemRecord): Record<string, unknown> => {
    const out: Record<string, unknown> = {};
    for (const f of OWN_ITEM_FIELDS) out[f] = record[f];
    return out;
  };

  async function openItem(record: SealedItemRecord): Promise<ItemSnapshot> {
    if (record.deletedAt !== null && record.deletedAt !== undefined) return { ...tombstoneDefaults(), ...ownFields(record) } as ItemSnapshot;
    if (typeof record.envelope !== "string") throw new Error("Missing item envelope");
    const isDefault = record.collectionId === "default";
    if (isDefault ? record.keyVersion !== 0 : record.keyVersion === 0) throw new Error("Invalid item key version");
    const key = isDefault ? itemsKey : await collectionKey(record.collectionId, record.keyVersion);
    const keyRef = isDefault ? "default" : ref(record.collectionId, record.keyVersion);
    let envelope: Uint8Array;
    try {
      envelope = fromB64url(record.envelope);
    } catch {
      throw new DecryptError("Invalid item envelope");
    }
    const plaintext = await open(cipher, key, envelope, labels.item(record.id, keyRef));
    let payload: unknown;
    try {
      payload = JSON.parse(fromUtf8(plaintext));
    } catch {
      throw new DecryptError("Invalid item envelope");
    }
    const p = payload as Record<string, unknown> | null;
    if (typeof p !== "object" || p === null || Array.isArray(p) || typeof p.source !== "string" || !Array.isArray(p.tags))
      throw new DecryptError("Invalid item envelope");
    return { ...p, ...ownFields(record) } as ItemSnapshot;
  }

  async function sealCollection(snapshot: CollectionSnapshot): Promise<SealedCollectionRecord> {
    const { name, ...rest } = snapshot;
    if (snapshot.deletedAt !== null && snapshot.deletedAt !== undefined) {
      let keyVersion = 1;
      try {
        keyVersion = currentVersion(snapshot.id);
      } catch {
        keyVersion = 1;
      }
      return { ...rest, keyVersion, nameEnvelope: "" };
    }
    const sealed = await sealCollectionName(snapshot.id, typeof name === "string" ? name : "");
    return { ...rest, ...sealed };
  }

  async function openCollection(record: SealedCollectionRecord): Promise<CollectionSnapshot> {
    const { keyVersion, nameEnvelope, newKey: _newKey, ...rest } = record;
    if (record.deletedAt !== null && record.deletedAt !== undefined) return { ...rest, name: "" };
    return { ...rest, name: await openCollectionName(record.id, keyVersion, nameEnvelope) };
  }

  return {
    userId,
    refresh,
    maintain,
    createCollectionKey,
    async wrapForEnterprise(collectionId, version) {
      const ek = bundle.enterpriseKey;
      if (!ek) return null;
      const point = await recipientPoint(ek.publicKey, `enterprise:${ref(ek.enterpriseId, ek.version)}`);
      if (!point) return null;
      const key = await collectionKey(collectionId, version);
      return {
        enterpriseKeyVersion: ek.version,
        wrapped: await wrapText(point, key, labels.collectionKeyForEnterprise(collectionId, version, ek.enterpriseId)),
      };
    },
    sealCollectionName,
    openCollectionName,
    sealItem,
    openItem,
    sealCollection,
    openCollection,
  };
}
