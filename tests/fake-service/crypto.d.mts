type Bytes = Uint8Array;
export interface FakePair {
  publicKey: Buffer;
  privateKey: Buffer;
}
export const labels: {
  prefix: string;
  ecdhWrap: string;
  itemsKey: string;
  userPrivateKeyWrap: string;
  enterpriseKeyCheck: string;
  userPrivateKey(userId: string): string;
  item(copyId: string, keyRef: string): string;
  collectionName(c: string, v: number): string;
  collectionKeyForUser(c: string, v: number, userId: string): string;
  collectionKeyForEnterprise(c: string, v: number, e: string): string;
  enterprisePrivateKey(e: string, v: number, userId: string): string;
  handoff(userId: string): string;
  asset(assetId: string): string;
};
export function b64url(bytes: Bytes): string;
export function fromB64url(text: string): Buffer;
export function sha256(data: Bytes): Buffer;
export function hkdf(ikm: Bytes, salt: Bytes, info: string, length: number): Buffer;
export function derive(key: Bytes, label: string): Buffer;
export function seal(key: Bytes, plaintext: Bytes, label: string, iv?: Bytes): Buffer;
export function open(key: Bytes, envelope: Bytes, label: string): Buffer;
export function p256Pair(privateKey?: Bytes): FakePair;
export function ecdhSecret(privateKey: Bytes, peerPublicKey: Bytes): Buffer;
export function isP256Point(bytes: Bytes): boolean;
export function wrap(recipientPublicKey: Bytes, plaintext: Bytes, label: string, options?: { ephemeral?: FakePair; iv?: Bytes }): Buffer;
export function unwrap(pair: FakePair, envelope: Bytes, label: string): Buffer;
export function recipientKeyId(publicKey: Bytes): string;
