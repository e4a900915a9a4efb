// Writes web/tests/fixtures/crypto-vectors.json with the fake service's
// node:crypto code: published test vectors, and envelopes and records of this
// system's formats made from fixed keys, IVs and key pairs. The front end must
// reproduce every value byte for byte. Run: node tests/fake-service/vectors.mjs
import { createCipheriv } from "node:crypto";
import { writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { b64url, derive, ecdhSecret, hkdf, labels, p256Pair, recipientKeyId, seal, sha256, wrap } from "./crypto.mjs";

const hex = (b) => Buffer.from(b).toString("hex");
const h = (s) => Buffer.from(s, "hex");
const counting = (n, from = 0) => Buffer.from(Array.from({ length: n }, (_, i) => (from + i) & 0xff));

export function buildVectors() {
  // RFC 5869, A.1.
  const rfc5869 = { ikm: hex(Buffer.alloc(22, 0x0b)), salt: hex(counting(13)), info: hex(counting(10, 0xf0)), length: 42 };
  rfc5869.okm = hex(hkdf(h(rfc5869.ikm), h(rfc5869.salt), h(rfc5869.info), rfc5869.length));

  // McGrew and Viega's GCM test case 16 (AES-256 with additional data).
  const gcm = {
    key: "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
    iv: "cafebabefacedbaddecaf888",
    aad: "feedfacedeadbeeffeedfacedeadbeefabaddad2",
    plaintext:
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
  };
  const c = createCipheriv("aes-256-gcm", h(gcm.key), h(gcm.iv));
  c.setAAD(h(gcm.aad));
  gcm.ciphertext = hex(Buffer.concat([c.update(h(gcm.plaintext)), c.final()]));
  gcm.tag = hex(c.getAuthTag());

  // RFC 5903, 8.1 (ECDH on P-256).
  const i = p256Pair(h("c88f01f510d9ac3f70a292daa2316de544e9aab8afe84049c62a9c57862d1433"));
  const r = p256Pair(h("c6ef9c5d78ae012a011164acb397ce2088685d8f06bf9be0b283ab46476bee53"));
  const rfc5903 = {
    i: hex(i.privateKey),
    gi: hex(i.publicKey),
    r: hex(r.privateKey),
    gr: hex(r.publicKey),
    shared: hex(ecdhSecret(i.privateKey, r.publicKey)),
  };
  const offCurvePoint = hex(Buffer.concat([Buffer.from([4]), Buffer.alloc(64, 1)]));

  const key = counting(32);
  const iv = counting(12);
  const labelRows = [
    labels.ecdhWrap,
    labels.itemsKey,
    labels.userPrivateKeyWrap,
    labels.enterpriseKeyCheck,
    labels.userPrivateKey("user_1"),
    labels.item("V1StGXR8_Z5jdHi6B-myT", "default"),
    labels.collectionName("col_1", 2),
    labels.collectionKeyForUser("col_1", 2, "user_1"),
    labels.collectionKeyForEnterprise("col_1", 2, "ent_1"),
    labels.enterprisePrivateKey("ent_1", 3, "user_1"),
    labels.handoff("user_1"),
    labels.asset("A"),
  ];
  const plaintexts = [Buffer.from("Hello, \u00e9t\u00e9 \u2603"), Buffer.alloc(0), Buffer.from([0x2a])];
  const sealed = [];
  for (const label of labelRows) sealed.push({ label, plaintext: b64url(plaintexts[0]), envelope: b64url(seal(key, plaintexts[0], label, iv)) });
  for (const p of plaintexts.slice(1))
    sealed.push({ label: labels.asset("A"), plaintext: b64url(p), envelope: b64url(seal(key, p, labels.asset("A"), iv)) });

  const pattern = Buffer.alloc(8_388_608);
  for (let n = 0; n < pattern.length; n += 1) pattern[n] = n % 251;
  const bigEnvelope = seal(key, pattern, labels.asset("big"), iv);
  const large = { length: pattern.length, pattern: "byte n = n mod 251", label: labels.asset("big"), envelopeLength: bigEnvelope.length, sha256: hex(sha256(bigEnvelope)) };

  const wrapIv = Buffer.alloc(12, 0x11);
  const wrapped = [
    { label: labels.handoff("user_1"), plaintext: b64url(key), ephemeral: rfc5903.i, recipient: rfc5903.r },
    { label: labels.collectionKeyForUser("col_1", 1, "user_2"), plaintext: b64url(Buffer.alloc(32, 0x22)), ephemeral: rfc5903.r, recipient: rfc5903.i },
  ].map((w) => {
    const eph = p256Pair(h(w.ephemeral));
    const rec = p256Pair(h(w.recipient));
    return { ...w, recipientPublicKey: b64url(rec.publicKey), iv: hex(wrapIv), envelope: b64url(wrap(rec.publicKey, Buffer.from(w.plaintext, "base64url"), w.label, { ephemeral: eph, iv: wrapIv })) };
  });

  const accountKeys = { accountKey: b64url(key), itemsKey: b64url(derive(key, labels.itemsKey)), userPrivateKeyWrapKey: b64url(derive(key, labels.userPrivateKeyWrap)) };

  return {
    rfc5869,
    gcm,
    rfc5903,
    offCurvePoint,
    recipientKeyId: { publicKey: b64url(r.publicKey), id: recipientKeyId(r.publicKey) },
    sealed: { key: hex(key), iv: hex(iv), cases: sealed },
    large,
    wrapped,
    accountKeys,
    records: buildRecords(key, iv),
  };
}

const PAYLOAD_KEYS = ["source", "text", "image", "contentType", "subType", "sourceApp", "itemSource", "files", "codeLanguage", "richContent", "sourceLanguage", "targetLanguage", "tags", "assetKeys"];

function sealItemRecord(snapshot, key, iv) {
  const collectionId = snapshot.collectionId ?? "default";
  const keyVersion = collectionId === "default" ? 0 : snapshot.keyVersion;
  const payload = {};
  for (const k of PAYLOAD_KEYS) if (snapshot[k] !== undefined) payload[k] = snapshot[k];
  const tomb = snapshot.deletedAt !== null && snapshot.deletedAt !== undefined;
  const keyRef = collectionId === "default" ? "default" : `${collectionId}:${keyVersion}`;
  return {
    id: snapshot.id,
    rev: snapshot.rev,
    deletedAt: snapshot.deletedAt ?? null,
    createdAt: snapshot.createdAt,
    updatedAt: snapshot.updatedAt,
    derivationKind: snapshot.derivationKind ?? null,
    sourceItemId: snapshot.sourceItemId ?? null,
    collectionId,
    keyVersion,
    contributorEmail: snapshot.contributorEmail ?? null,
    assets: tomb ? [] : [],
    envelope: tomb ? null : b64url(seal(key, Buffer.from(JSON.stringify(payload)), labels.item(snapshot.id, keyRef), iv)),
  };
}

function buildRecords(accountKey, iv) {
  const itemsKey = derive(accountKey, labels.itemsKey);
  const item = {
    id: "V1StGXR8_Z5jdHi6B-myT",
    rev: "1767225600000-000001-device_a",
    deletedAt: null,
    createdAt: 1767225600000,
    updatedAt: 1767225600123,
    derivationKind: null,
    sourceItemId: null,
    collectionId: null,
    contributorEmail: null,
    source: "clipboard",
    text: "Hello \u2014 world",
    image: null,
    contentType: "text",
    subType: null,
    sourceApp: "editor",
    itemSource: null,
    files: null,
    codeLanguage: null,
    richContent: null,
    sourceLanguage: null,
    targetLanguage: null,
    tags: ["work", "draft"],
  };
  const tombstone = {
    id: "Uakgb_J5m9g-0JDMbcJqL",
    rev: "1767225600500-000002-device_a",
    deletedAt: 1767225600500,
    createdAt: 1767225600000,
    updatedAt: 1767225600500,
    derivationKind: null,
    sourceItemId: null,
    collectionId: null,
    contributorEmail: null,
    source: "clipboard",
    text: "gone",
    tags: [],
  };
  const collectionKey = Buffer.alloc(32, 0x33);
  const collection = {
    id: "col_1",
    rev: "1767225600700-000003-device_a",
    deletedAt: null,
    createdAt: 1767225600000,
    updatedAt: 1767225600700,
    name: "Work \u00e9",
    icon: "folder",
    color: "blue",
  };
  const { name, ...rest } = collection;
  const collectionRecord = {
    ...rest,
    keyVersion: 2,
    nameEnvelope: b64url(seal(collectionKey, Buffer.from(name), labels.collectionName("col_1", 2), iv)),
  };
  return {
    accountKey: b64url(accountKey),
    iv: hex(iv),
    item: { snapshot: item, record: sealItemRecord(item, itemsKey, iv) },
    tombstone: { snapshot: tombstone, record: sealItemRecord(tombstone, itemsKey, iv) },
    collection: { collectionKey: b64url(collectionKey), snapshot: collection, record: collectionRecord },
  };
}

export const VECTORS_FILE = fileURLToPath(new URL("../../web/tests/fixtures/crypto-vectors.json", import.meta.url));
export const vectorsText = () => `${JSON.stringify(buildVectors(), null, 2)}\n`;

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  writeFileSync(VECTORS_FILE, vectorsText());
  process.stdout.write(`wrote ${VECTORS_FILE}\n`);
}
