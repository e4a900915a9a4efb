// The fake service's own cryptography over node:crypto. It is written apart
// from the front end's WebCrypto code on purpose: each checks the other, and
// the only thing the two share is the file of context labels.
import { createCipheriv, createDecipheriv, createECDH, createHash, hkdfSync, randomBytes } from "node:crypto";
import { readFileSync } from "node:fs";

const LABELS = JSON.parse(readFileSync(new URL("../../web/src/crypto/context-labels.json", import.meta.url), "utf8"));

const fixed = (name) => LABELS.prefix + LABELS.fixed[name];
const parametrised = (name, ...fields) => {
  const spec = LABELS.parametrised[name];
  const parts = [...fields];
  if (spec.recipient) parts[parts.length - 1] = spec.recipient + parts[parts.length - 1];
  return LABELS.prefix + spec.kind + parts.map((f) => `|${f}`).join("");
};

/** Every context label, built from the shared label file. */
export const labels = {
  prefix: LABELS.prefix,
  ecdhWrap: fixed("ecdhWrap"),
  itemsKey: fixed("itemsKey"),
  userPrivateKeyWrap: fixed("userPrivateKeyWrap"),
  enterpriseKeyCheck: fixed("enterpriseKeyCheck"),
  userPrivateKey: (userId) => parametrised("userPrivateKey", userId),
  item: (copyId, keyRef) => parametrised("item", copyId, keyRef),
  collectionName: (c, v) => parametrised("collectionName", c, v),
  collectionKeyForUser: (c, v, userId) => parametrised("collectionKeyForUser", c, v, userId),
  collectionKeyForEnterprise: (c, v, e) => parametrised("collectionKeyForEnterprise", c, v, e),
  enterprisePrivateKey: (e, v, userId) => parametrised("enterprisePrivateKey", e, v, userId),
  handoff: (userId) => parametrised("handoff", userId),
  asset: (assetId) => parametrised("asset", assetId),
};

const B64URL = /^[A-Za-z0-9_-]*$/;
export const b64url = (bytes) => Buffer.from(bytes).toString("base64url");
export function fromB64url(text) {
  if (typeof text !== "string" || !B64URL.test(text) || text.length % 4 === 1) throw new TypeError("invalid base64url");
  return Buffer.from(text, "base64url");
}

export class FakeDecryptError extends Error {
  constructor(message = "decryption failed") {
    super(message);
    this.name = "DecryptError";
  }
}

export const sha256 = (data) => createHash("sha256").update(data).digest();
export const hkdf = (ikm, salt, info, length) => Buffer.from(hkdfSync("sha256", ikm, salt, Buffer.from(info), length));
export const derive = (key, label) => hkdf(key, Buffer.alloc(0), label, 32);

export function seal(key, plaintext, label, iv = randomBytes(12)) {
  const c = createCipheriv("aes-256-gcm", key, iv);
  c.setAAD(Buffer.from(label, "utf8"));
  const body = Buffer.concat([c.update(plaintext), c.final()]);
  return Buffer.concat([Buffer.from([1]), iv, body, c.getAuthTag()]);
}

export function open(key, envelope, label) {
  const env = Buffer.from(envelope);
  if (env.length < 29 || env[0] !== 1) throw new FakeDecryptError("unsupported sealed format");
  try {
    const d = createDecipheriv("aes-256-gcm", key, env.subarray(1, 13));
    d.setAAD(Buffer.from(label, "utf8"));
    d.setAuthTag(env.subarray(env.length - 16));
    return Buffer.concat([d.update(env.subarray(13, env.length - 16)), d.final()]);
  } catch {
    throw new FakeDecryptError();
  }
}

/** A P-256 pair {publicKey (65 bytes), privateKey (32 bytes)}, fresh or from a given scalar. */
export function p256Pair(privateKey) {
  const ecdh = createECDH("prime256v1");
  if (privateKey) ecdh.setPrivateKey(Buffer.from(privateKey));
  else ecdh.generateKeys();
  const d = ecdh.getPrivateKey();
  return { publicKey: ecdh.getPublicKey(null, "uncompressed"), privateKey: Buffer.concat([Buffer.alloc(32 - d.length), d]) };
}

export function ecdhSecret(privateKey, peerPublicKey) {
  const ecdh = createECDH("prime256v1");
  ecdh.setPrivateKey(Buffer.from(privateKey));
  return ecdh.computeSecret(Buffer.from(peerPublicKey));
}

/** Whether `bytes` is an uncompressed point on P-256. */
export function isP256Point(bytes) {
  const b = Buffer.from(bytes);
  if (b.length !== 65 || b[0] !== 4) return false;
  try {
    ecdhSecret(p256Pair().privateKey, b);
    return true;
  } catch {
    return false;
  }
}

export function wrap(recipientPublicKey, plaintext, label, { ephemeral = p256Pair(), iv } = {}) {
  const recipient = Buffer.from(recipientPublicKey);
  const secret = ecdhSecret(ephemeral.privateKey, recipient);
  const k = hkdf(secret, Buffer.concat([ephemeral.publicKey, recipient]), labels.ecdhWrap, 32);
  return Buffer.concat([Buffer.from([2]), ephemeral.publicKey, seal(k, plaintext, label, iv)]);
}

export function unwrap(pair, envelope, label) {
  const env = Buffer.from(envelope);
  if (env.length < 66 || env[0] !== 2) throw new FakeDecryptError("unsupported wrapped format");
  const e = env.subarray(1, 66);
  let k;
  try {
    const secret = ecdhSecret(pair.privateKey, e);
    k = hkdf(secret, Buffer.concat([e, Buffer.from(pair.publicKey)]), labels.ecdhWrap, 32);
  } catch {
    throw new FakeDecryptError("invalid ephemeral key");
  }
  return open(k, env.subarray(66), label);
}

/** The base64url SHA-256 of a raw public key: how the service names a key handoff. */
export const recipientKeyId = (publicKey) => b64url(sha256(Buffer.from(publicKey)));
