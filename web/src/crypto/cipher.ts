// The primitives every envelope operation receives, over the platform's
// WebCrypto. Tests inject `random` and `p256Generate` to reproduce fixed vectors.
import { buf, fromB64url, toB64url } from "./bytes";

export type KeyInput = Uint8Array | CryptoKey;

export interface P256Pair {
  /** The 65-byte uncompressed point 0x04‖X‖Y. */
  publicKey: Uint8Array;
  /** The 32-byte private scalar. */
  privateKey: Uint8Array;
}

export interface Cipher {
  random(n: number): Uint8Array;
  aesGcmSeal(key: Uint8Array, iv: Uint8Array, plaintext: Uint8Array, additionalData: Uint8Array): Promise<Uint8Array>;
  aesGcmOpen(key: Uint8Array, iv: Uint8Array, ciphertextAndTag: Uint8Array, additionalData: Uint8Array): Promise<Uint8Array>;
  /** HKDF-SHA-256; `inputKey` is raw bytes or a non-extractable HKDF key. */
  hkdf(inputKey: KeyInput, salt: Uint8Array, info: Uint8Array, length: number): Promise<Uint8Array>;
  sha256(data: Uint8Array): Promise<Uint8Array>;
  p256Generate(): Promise<P256Pair>;
  /** The 32-byte ECDH secret of the own pair (rebuilt from scalar and point) with a peer's point. */
  p256Derive(privateKey: Uint8Array, ownPublicKey: Uint8Array, peerPublicKey: Uint8Array): Promise<Uint8Array>;
}

const subtle = () => globalThis.crypto.subtle;
const P256 = { name: "ECDH", namedCurve: "P-256" } as const;

async function aesKey(key: Uint8Array, usage: KeyUsage): Promise<CryptoKey> {
  return subtle().importKey("raw", buf(key), { name: "AES-GCM" }, false, [usage]);
}

async function hkdfKey(input: KeyInput): Promise<CryptoKey> {
  if (input instanceof Uint8Array) return subtle().importKey("raw", buf(input), "HKDF", false, ["deriveBits"]);
  return input;
}

export function isPublicPoint(bytes: Uint8Array): boolean {
  return bytes.length === 65 && bytes[0] === 0x04;
}

// P-256 curve parameters (FIPS 186-4, D.1.2.3).
const P = 2n ** 256n - 2n ** 224n + 2n ** 192n + 2n ** 96n - 1n;
const B = 0x5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604bn;
const big = (bytes: Uint8Array) => bytes.reduce((n, b) => (n << 8n) | BigInt(b), 0n);

/**
 * Whether an uncompressed point lies on P-256. Not every platform checks this
 * on import: WebKitGTK derives a secret from an off-curve point, which would
 * let a forged ephemeral key probe the recipient's private scalar.
 */
export function isOnCurve(bytes: Uint8Array): boolean {
  if (!isPublicPoint(bytes)) return false;
  const x = big(bytes.subarray(1, 33));
  const y = big(bytes.subarray(33, 65));
  if (x >= P || y >= P) return false;
  const rhs = ((((x * x) % P) * x - 3n * x + B) % P + P) % P;
  return (y * y) % P === rhs;
}

export function createCipher(overrides: Partial<Pick<Cipher, "random" | "p256Generate">> = {}): Cipher {
  return {
    random:
      overrides.random ??
      ((n) => {
        const out = new Uint8Array(n);
        globalThis.crypto.getRandomValues(out);
        return out;
      }),
    async aesGcmSeal(key, iv, plaintext, additionalData) {
      const k = await aesKey(key, "encrypt");
      const out = await subtle().encrypt(
        { name: "AES-GCM", iv: buf(iv), additionalData: buf(additionalData), tagLength: 128 },
        k,
        buf(plaintext),
      );
      return new Uint8Array(out);
    },
    async aesGcmOpen(key, iv, ciphertextAndTag, additionalData) {
      const k = await aesKey(key, "decrypt");
      const out = await subtle().decrypt(
        { name: "AES-GCM", iv: buf(iv), additionalData: buf(additionalData), tagLength: 128 },
        k,
        buf(ciphertextAndTag),
      );
      return new Uint8Array(out);
    },
    async hkdf(inputKey, salt, info, length) {
      const bits = await subtle().deriveBits(
        { name: "HKDF", hash: "SHA-256", salt: buf(salt), info: buf(info) },
        await hkdfKey(inputKey),
        length * 8,
      );
      return new Uint8Array(bits);
    },
    async sha256(data) {
      return new Uint8Array(await subtle().digest("SHA-256", buf(data)));
    },
    p256Generate:
      overrides.p256Generate ??
      (async () => {
        const pair = (await subtle().generateKey(P256, true, ["deriveBits"])) as CryptoKeyPair;
        const jwk = await subtle().exportKey("jwk", pair.privateKey);
        const publicKey = new Uint8Array(await subtle().exportKey("raw", pair.publicKey));
        return { publicKey, privateKey: fromB64url(jwk.d!) };
      }),
    async p256Derive(privateKey, ownPublicKey, peerPublicKey) {
      if (!isPublicPoint(ownPublicKey)) throw new TypeError("invalid P-256 public key");
      const own = await subtle().importKey(
        "jwk",
        {
          kty: "EC",
          crv: "P-256",
          d: toB64url(privateKey),
          x: toB64url(ownPublicKey.subarray(1, 33)),
          y: toB64url(ownPublicKey.subarray(33, 65)),
        },
        P256,
        false,
        ["deriveBits"],
      );
      if (!isOnCurve(peerPublicKey)) throw new Error("peer key is not a P-256 point");
      const peer = await subtle().importKey("raw", buf(peerPublicKey), P256, true, []);
      return new Uint8Array(await subtle().deriveBits({ name: "ECDH", public: peer }, own, 256));
    },
  };
}

/** Whether `bytes` is an uncompressed P-256 point that the platform accepts. */
export async function isValidPoint(bytes: Uint8Array): Promise<boolean> {
  if (!isOnCurve(bytes)) return false;
  try {
    await subtle().importKey("raw", buf(bytes), P256, true, []);
    return true;
  } catch {
    return false;
  }
}
