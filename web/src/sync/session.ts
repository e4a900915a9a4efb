// Who is signed in, as sync needs it: the user id of the service's session
// for the stored bearer token. This is the account root's only input; the
// account session replaces `useSyncSession` with its own sync view.
import { useEffect, useState } from "react";
import type { TokenStore } from "../api/token-store";

export const SESSION_PATH = "auth/get-session";

export interface SessionLookupOptions {
  /** The session endpoint: "<web origin>/api/auth/get-session". */
  url: string;
  tokens: Pick<TokenStore, "get">;
  fetch?: typeof fetch;
  signal?: AbortSignal;
}

/** The session's user id, or null when there is no token or no session. */
export async function lookUpSessionUser(options: SessionLookupOptions): Promise<string | null> {
  const token = options.tokens.get();
  if (!token) return null;
  const doFetch = options.fetch ?? ((input: RequestInfo | URL, init?: RequestInit) => globalThis.fetch(input, init));
  const response = await doFetch(options.url, {
    method: "GET",
    headers: { Accept: "application/json", Authorization: `Bearer ${token}` },
    credentials: "omit",
    redirect: "error",
    cache: "no-store",
    ...(options.signal ? { signal: options.signal } : {}),
  });
  if (response.status === 401 || response.status === 403) return null;
  if (!response.ok) throw new Error(`Session request failed (${response.status})`);
  const body = (await response.json().catch(() => null)) as { user?: { id?: unknown } } | null;
  const id = body?.user?.id;
  return typeof id === "string" && id !== "" ? id : null;
}

export interface SyncSession {
  userId: string | null;
  /** The first look-up has ended. */
  settled: boolean;
}

/**
 * The sync view of the session. The token is read when the page mounts and
 * again when the window regains focus; a failed look-up is tried again then.
 */
export function useSyncSession(options: { url: string; tokens: Pick<TokenStore, "get">; fetch?: typeof fetch }): SyncSession {
  const [session, setSession] = useState<SyncSession>({ userId: null, settled: false });
  const { url, tokens } = options;
  const doFetch = options.fetch;
  useEffect(() => {
    let controller: AbortController | null = null;
    let lastToken: string | null | undefined;
    let failed = false;
    const read = () => {
      const token = tokens.get();
      if (token === lastToken && !failed) return;
      lastToken = token;
      controller?.abort();
      const own = new AbortController();
      controller = own;
      lookUpSessionUser({ url, tokens, ...(doFetch ? { fetch: doFetch } : {}), signal: own.signal }).then(
        (userId) => {
          if (controller !== own) return;
          failed = false;
          setSession({ userId, settled: true });
        },
        (error: unknown) => {
          if (controller !== own || own.signal.aborted) return;
          failed = true;
          console.warn("Could not read the session for sync:", error instanceof Error ? error.message : String(error));
          setSession((s) => ({ userId: s.userId, settled: true }));
        },
      );
    };
    read();
    globalThis.addEventListener?.("focus", read);
    globalThis.addEventListener?.("online", read);
    return () => {
      globalThis.removeEventListener?.("focus", read);
      globalThis.removeEventListener?.("online", read);
      controller?.abort();
      controller = null;
    };
  }, [url, tokens, doFetch]);
  return session;
}
