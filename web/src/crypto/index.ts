export { concat, equalBytes, fromB64url, fromUtf8, toB64url, utf8 } from "./bytes";
export { createCipher, isOnCurve, isPublicPoint, isValidPoint, type Cipher, type KeyInput, type P256Pair } from "./cipher";
export { DecryptError, derive, open, seal, sealWithIv, unwrap, wrap } from "./envelope";
export * from "./labels";
