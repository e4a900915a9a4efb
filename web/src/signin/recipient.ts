// The key handoff's receiving side: an ephemeral P-256 pair per sign-in, and
// `accept`, which finds the new token's account, takes the account key the
// browser delivered for this pair and saves it.
import { createApiClient, type ClientInfo } from "../api/client";
import { fromB64url, toB64url } from "../crypto/bytes";
import type { Cipher } from "../crypto/cipher";
import { unwrap } from "../crypto/envelope";
import { labels } from "../crypto/labels";
import type { AccountKeyStore } from "../keys/account-key-store";
import { fetchKeyDelivery } from "../keys/key-client";
import { SIGN_IN_NOT_COMPLETED, webOriginOf, type Recipient } from "./flow";

const KEY_BYTES = 32;

export interface SessionUser {
  id: string;
  email?: string | null;
}

/**
 * GET get-session with `token`: no cookies, redirects refused. The session's
 * user, or null for no session; a reply of another form is an error.
 */
export async function lookUpSessionUser(doFetch: typeof fetch, webOrigin: string, token: string): Promise<SessionUser | null> {
  const response = await doFetch(`${webOriginOf(webOrigin)}/api/auth/get-session`, {
    method: "GET",
    credentials: "omit",
    redirect: "error",
    headers: { Authorization: `Bearer ${token}` },
  });
  if (!response.ok) throw new Error(`The session lookup failed (${response.status})`);
  const reply = JSON.parse(await response.text()) as unknown;
  if (reply === null) return null;
  const user = (reply as { user?: { id?: unknown; email?: unknown } | null } | null)?.user;
  if (typeof user !== "object" || user === null || typeof user.id !== "string") throw new Error("The session reply has no user id");
  return { id: user.id, email: typeof user.email === "string" ? user.email : null };
}

export interface RecipientOptions {
  cipher: Cipher;
  /** The service origin the API lives under. */
  webOrigin: string;
  keyStore: Pick<AccountKeyStore, "save">;
  clientInfo?: ClientInfo;
  fetch?: typeof fetch;
}

/** Makes the ephemeral recipient of one sign-in session. */
export function recipientFactory(options: RecipientOptions): () => Promise<Recipient> {
  const doFetch = options.fetch ?? ((input: RequestInfo | URL, init?: RequestInit) => globalThis.fetch(input, init));
  const { cipher } = options;
  return async () => {
    const pair = await cipher.p256Generate();
    const recipientKeyId = toB64url(await cipher.sha256(pair.publicKey));
    return {
      publicKey: toB64url(pair.publicKey),
      async accept(token, stillWanted) {
        const user = await lookUpSessionUser(doFetch, options.webOrigin, token);
        if (!user) throw new Error(SIGN_IN_NOT_COMPLETED);
        if (!stillWanted()) return;
        // The token store does not hold the new token yet; this client's only token is it.
        const api = createApiClient({
          baseURL: options.webOrigin,
          getToken: () => token,
          fetch: doFetch,
          ...(options.clientInfo ? { clientInfo: options.clientInfo } : {}),
        });
        const delivery = await fetchKeyDelivery(api, recipientKeyId);
        if (!delivery || typeof delivery.wrapped !== "string") throw new Error(SIGN_IN_NOT_COMPLETED);
        const key = await unwrap(cipher, pair, fromB64url(delivery.wrapped), labels.handoff(user.id));
        try {
          if (key.length !== KEY_BYTES) throw new Error(SIGN_IN_NOT_COMPLETED);
          if (!stillWanted()) return;
          await options.keyStore.save(user.id, key);
        } finally {
          key.fill(0);
        }
      },
    };
  };
}
