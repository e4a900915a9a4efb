// The sealed and wrapped byte formats shared with the service and the
// account's other devices.
//   sealed:  0x01 ‖ IV (12) ‖ AES-256-GCM ciphertext ‖ tag (16), AAD = UTF-8(label)
//   wrapped: 0x02 ‖ ephemeral P-256 point (65) ‖ sealed under an ECDH-derived key
import { concat, utf8 } from "./bytes";
import type { Cipher, KeyInput, P256Pair } from "./cipher";
import { ECDH_WRAP_LABEL } from "./labels";

const SEALED_TAG = 0x01;
const WRAPPED_TAG = 0x02;
const IV_LENGTH = 12;
const KEY_LENGTH = 32;
const SEALED_MIN = 1 + IV_LENGTH + 16;
const POINT_LENGTH = 65;
const WRAPPED_HEAD = 1 + POINT_LENGTH;

export class DecryptError extends Error {
  constructor(message = "decryption failed") {
    super(message);
    this.name = "DecryptError";
  }
}

export async function sealWithIv(cipher: Cipher, key: Uint8Array, plaintext: Uint8Array, label: string, iv: Uint8Array): Promise<Uint8Array> {
  const body = await cipher.aesGcmSeal(key, iv, plaintext, utf8(label));
  return concat(Uint8Array.of(SEALED_TAG), iv, body);
}

export function seal(cipher: Cipher, key: Uint8Array, plaintext: Uint8Array, label: string): Promise<Uint8Array> {
  return sealWithIv(cipher, key, plaintext, label, cipher.random(IV_LENGTH));
}

export async function open(cipher: Cipher, key: Uint8Array, envelope: Uint8Array, label: string): Promise<Uint8Array> {
  if (envelope.length < SEALED_MIN || envelope[0] !== SEALED_TAG) throw new DecryptError("unsupported sealed format");
  try {
    return await cipher.aesGcmOpen(key, envelope.subarray(1, 1 + IV_LENGTH), envelope.subarray(1 + IV_LENGTH), utf8(label));
  } catch {
    throw new DecryptError();
  }
}

async function wrapKey(cipher: Cipher, secret: Uint8Array, ephemeral: Uint8Array, recipient: Uint8Array): Promise<Uint8Array> {
  return cipher.hkdf(secret, concat(ephemeral, recipient), utf8(ECDH_WRAP_LABEL), KEY_LENGTH);
}

export async function wrap(cipher: Cipher, recipientPublicKey: Uint8Array, plaintext: Uint8Array, label: string): Promise<Uint8Array> {
  const e = await cipher.p256Generate();
  const secret = await cipher.p256Derive(e.privateKey, e.publicKey, recipientPublicKey);
  const k = await wrapKey(cipher, secret, e.publicKey, recipientPublicKey);
  return concat(Uint8Array.of(WRAPPED_TAG), e.publicKey, await seal(cipher, k, plaintext, label));
}

export async function unwrap(cipher: Cipher, keyPair: P256Pair, envelope: Uint8Array, label: string): Promise<Uint8Array> {
  if (envelope.length < WRAPPED_HEAD || envelope[0] !== WRAPPED_TAG) throw new DecryptError("unsupported wrapped format");
  const e = envelope.subarray(1, WRAPPED_HEAD);
  let k: Uint8Array;
  try {
    const secret = await cipher.p256Derive(keyPair.privateKey, keyPair.publicKey, e);
    k = await wrapKey(cipher, secret, e, keyPair.publicKey);
  } catch (err) {
    // A malformed own key is the caller's fault, not the envelope's.
    if (err instanceof TypeError && err.message === "invalid P-256 public key") throw err;
    throw new DecryptError("invalid ephemeral key");
  }
  return open(cipher, k, envelope.subarray(WRAPPED_HEAD), label);
}

/** HKDF-SHA-256 with the label as info: a 32-byte key. */
export function derive(cipher: Cipher, inputKey: KeyInput, label: string, salt: Uint8Array = new Uint8Array()): Promise<Uint8Array> {
  return cipher.hkdf(inputKey, salt, utf8(label), KEY_LENGTH);
}
