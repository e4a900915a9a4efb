// The account key in the system secret store, as the JSON text
// {"userId", "ak"}. In memory it is only ever a non-extractable HKDF key.
import { invoke as hostInvoke } from "../host";
import { buf, fromB64url, toB64url } from "../crypto/bytes";

export interface AccountKeyStore {
  save(userId: string, key: Uint8Array): Promise<void>;
  /** The stored key of `userId`, or null when none is stored or it belongs to another account. */
  load(userId: string): Promise<CryptoKey | null>;
  clear(): Promise<void>;
}

export interface AccountKeyStoreOptions {
  invoke?: <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
  warn?: (message: string) => void;
}

const KEY_BYTES = 32;

/** The entry's key bytes for `userId`; null for another account; undefined when the entry is unreadable. */
function parseEntry(text: string, userId: string): Uint8Array | null | undefined {
  let entry: unknown;
  try {
    entry = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (typeof entry !== "object" || entry === null) return undefined;
  const { userId: owner, ak } = entry as { userId?: unknown; ak?: unknown };
  if (typeof owner !== "string" || typeof ak !== "string") return undefined;
  let bytes: Uint8Array;
  try {
    bytes = fromB64url(ak);
  } catch {
    return undefined;
  }
  if (bytes.length !== KEY_BYTES) return undefined;
  return owner === userId ? bytes : null;
}

export function createAccountKeyStore(options: AccountKeyStoreOptions = {}): AccountKeyStore {
  const invoke = options.invoke ?? (<T,>(cmd: string, args?: Record<string, unknown>) => hostInvoke<T>(cmd, args));
  const warn = options.warn ?? ((m: string) => console.warn(m));
  let warned = false;
  return {
    async save(userId, key) {
      await invoke("set_account_key", { value: JSON.stringify({ userId, ak: toB64url(key) }) });
    },
    async load(userId) {
      const text = await invoke<string | null>("get_account_key");
      if (text === null || text === undefined) return null;
      const bytes = typeof text === "string" ? parseEntry(text, userId) : undefined;
      if (bytes === undefined) {
        // The entry's text is a secret: say only that it was unusable.
        if (!warned) warn("keys: the stored account key entry is unreadable; treated as none");
        warned = true;
        return null;
      }
      if (bytes === null) return null;
      const key = await crypto.subtle.importKey("raw", buf(bytes), "HKDF", false, ["deriveBits"]);
      bytes.fill(0);
      return key;
    },
    async clear() {
      await invoke("delete_account_key");
    },
  };
}
