// The authentication client: the session look-up and the sign-out call of the
// service's authentication API, as plain fetches with the bearer token and no
// cookies.
import { webOriginOf } from "../signin/flow";

export interface SessionRecord {
  id?: string;
  userId?: string;
  assurance?: string;
  [field: string]: unknown;
}

export interface SessionUser {
  id: string;
  email: string | null;
}

export interface Session {
  session: SessionRecord;
  user: SessionUser;
}

/** A session read that gave no answer to go by; the last known session stays. */
export class SessionReadError extends Error {
  override readonly name = "SessionReadError";
}

export interface AuthClient {
  /** The session of the stored token; null without a token or when the service knows none. */
  getSession(): Promise<Session | null>;
  /** Ends the session of `token` at the service. */
  signOut(token: string | null): Promise<void>;
}

export interface AuthClientOptions {
  webOrigin: string;
  tokens: { get(): string | null };
  fetch?: typeof fetch;
}

function sessionOf(reply: unknown): Session | null {
  if (reply === null) return null;
  if (typeof reply !== "object" || Array.isArray(reply)) throw new SessionReadError("The session reply is not an object");
  const { session, user } = reply as { session?: unknown; user?: unknown };
  if (typeof session !== "object" || session === null) throw new SessionReadError("The session reply has no session");
  const u = user as { id?: unknown; email?: unknown } | null;
  if (typeof u !== "object" || u === null || typeof u.id !== "string") throw new SessionReadError("The session reply has no user id");
  return { session: session as SessionRecord, user: { id: u.id, email: typeof u.email === "string" ? u.email : null } };
}

export function createAuthClient(options: AuthClientOptions): AuthClient {
  const base = `${webOriginOf(options.webOrigin)}/api/auth`;
  const doFetch = options.fetch ?? ((input: RequestInfo | URL, init?: RequestInit) => globalThis.fetch(input, init));
  return {
    async getSession() {
      const token = options.tokens.get();
      if (!token) return null;
      let response: Response;
      try {
        response = await doFetch(`${base}/get-session`, {
          method: "GET",
          credentials: "omit",
          redirect: "error",
          headers: { Authorization: `Bearer ${token}` },
        });
      } catch (error) {
        throw new SessionReadError(error instanceof Error ? error.message : String(error));
      }
      if (response.status === 401 || response.status === 403) return null;
      if (!response.ok) throw new SessionReadError(`The session read failed (${response.status})`);
      let reply: unknown;
      try {
        reply = JSON.parse(await response.text());
      } catch {
        throw new SessionReadError("The session reply is not JSON");
      }
      return sessionOf(reply);
    },
    async signOut(token) {
      const response = await doFetch(`${base}/sign-out`, {
        method: "POST",
        credentials: "omit",
        headers: token ? { Authorization: `Bearer ${token}` } : {},
      });
      if (!response.ok) throw new Error(`The sign-out request failed (${response.status})`);
    },
  };
}

/** The sync view: signed in whenever the session has a user. */
export interface SyncView {
  signedIn: boolean;
  userId: string | null;
  /** The first session read is done. */
  settled: boolean;
}

export function syncViewOf(session: Session | null | undefined): SyncView {
  if (session === undefined) return { signedIn: false, userId: null, settled: false };
  return { signedIn: session !== null, userId: session?.user.id ?? null, settled: true };
}

/** The account view: a user only for a session of full assurance. */
export function accountUserOf(session: Session | null | undefined): { id: string; email: string | null } | null {
  if (!session || session.session.assurance !== "full") return null;
  return { id: session.user.id, email: session.user.email };
}
