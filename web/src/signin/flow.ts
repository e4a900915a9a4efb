// Browser sign-in: a PKCE session with an ephemeral key for the key handoff,
// the native loopback listener that receives the authorisation code, and the
// code's exchange for a bearer token. Nothing is stored until the token and
// the account key are both in hand.
import { invoke as hostInvoke } from "../host";
import { listenNative, type Unsubscribe } from "../desktop/listen";
import { messageOf } from "../desktop/errors";
import { toB64url, utf8 } from "../crypto/bytes";
import type { Cipher } from "../crypto/cipher";
import { notices as defaultNotices, type Notices } from "../ui/notices";

export const SIGN_IN_NOT_PREPARED = "Sign-in is not prepared";
export const SIGN_IN_CANCELLED = "Sign-in was cancelled";
export const SIGN_IN_NOT_COMPLETED = "Sign-in wasn’t completed. Try again.";
export const CLIENT_ID = "tandrill-desktop";

export interface SignedIn {
  token: string;
}

/** The host's `auth` port. */
export interface SignInFlow {
  /** Holds the session; the returned release gives the hold back (once). */
  prepare(): () => void;
  /** The browser address of the prepared session, preparing afresh after a used or forgotten one. */
  signInURL(): Promise<string>;
  onSignedIn(listener: (signedIn: SignedIn) => void): Unsubscribe;
}

/** The ephemeral key the browser delivers the account key to. */
export interface Recipient {
  /** base64url of the raw 65-byte public key. */
  publicKey: string;
  /** Collects and saves the delivered account key for the account of `token`. */
  accept(token: string, stillWanted: () => boolean): Promise<void>;
}

export interface OauthStart {
  port: number;
  state: string;
}

export interface SignInFlowOptions {
  /** The service's web origin. */
  webOrigin: string;
  cipher: Cipher;
  createRecipient(): Promise<Recipient>;
  fetch?: typeof fetch;
  invoke?: <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
  listen?: (event: string, handler: (payload: unknown) => void, failureText: string) => Unsubscribe;
  notices?: Pick<Notices, "error">;
}

interface Session {
  server: OauthStart;
  verifier: string | null;
  challenge: string;
  recipient: Recipient | null;
}

interface Hold {
  released: boolean;
}

export const webOriginOf = (origin: string): string => origin.replace(/\/+$/, "");

/** The S256 challenge of a verifier (RFC 7636). */
export async function challengeOf(cipher: Cipher, verifier: string): Promise<string> {
  return toB64url(await cipher.sha256(utf8(verifier)));
}

/** Checks an exchange reply's form; the token when it holds. */
function tokenOf(reply: unknown): string {
  const r = reply as { access_token?: unknown; token_type?: unknown; expires_in?: unknown } | null;
  if (typeof r !== "object" || r === null) throw new Error("The token reply is not an object");
  if (typeof r.access_token !== "string" || r.access_token === "") throw new Error("The token reply has no access token");
  if (r.token_type !== "Bearer") throw new Error("The token reply is not of type Bearer");
  if (typeof r.expires_in !== "number" || !Number.isFinite(r.expires_in) || r.expires_in <= 0)
    throw new Error("The token reply has no valid expiry");
  return r.access_token;
}

export function createSignInFlow(options: SignInFlowOptions): SignInFlow {
  const origin = webOriginOf(options.webOrigin);
  const invoke = options.invoke ?? (<T,>(cmd: string, args?: Record<string, unknown>) => hostInvoke<T>(cmd, args));
  const listen = options.listen ?? ((event, handler, failureText) => listenNative(event, handler, failureText));
  const doFetch = options.fetch ?? ((input: RequestInfo | URL, init?: RequestInit) => globalThis.fetch(input, init));
  const notices = options.notices ?? defaultNotices;
  const { cipher } = options;

  let count = 0;
  let session: Session | null = null;
  /** The preparation under way, with the generation it belongs to. */
  let pending: { generation: number; promise: Promise<Session>; holds: Set<Hold> } | null = null;
  let generation = 0;
  let lastCode: string | null = null;
  const listeners = new Set<(signedIn: SignedIn) => void>();

  function forget(): void {
    if (session) {
      session.verifier = null;
      session.recipient = null;
    }
    session = null;
    pending = null;
    generation++;
  }

  function startPreparation(): Promise<Session> {
    const mine = ++generation;
    const holds = new Set<Hold>();
    const promise = (async () => {
      const verifier = toB64url(cipher.random(32));
      const challenge = await challengeOf(cipher, verifier);
      const recipient = await options.createRecipient();
      if (mine !== generation) throw new Error(SIGN_IN_CANCELLED);
      const server = await invoke<OauthStart>("start_oauth_server", { redirectUrl: `${origin}/sign-in-success` });
      if (mine !== generation) {
        // Released while the listener started: nobody waits for it any more.
        if (count === 0) void invoke("stop_oauth_server").catch(() => undefined);
        throw new Error(SIGN_IN_CANCELLED);
      }
      const prepared: Session = { server, verifier, challenge, recipient };
      session = prepared;
      pending = null;
      return prepared;
    })();
    const entry = { generation: mine, promise, holds };
    pending = entry;
    promise.catch(() => {
      if (pending === entry) pending = null;
      // A failed preparation gives back the holds taken for it, so the next
      // click starts afresh.
      if (mine === generation) {
        for (const hold of holds) {
          if (!hold.released) {
            hold.released = true;
            count--;
          }
        }
      }
    });
    return promise;
  }

  function ensurePrepared(): Promise<Session> {
    if (session && session.verifier !== null) return Promise.resolve(session);
    if (pending) return pending.promise;
    return startPreparation();
  }

  function release(hold: Hold): void {
    if (hold.released) return;
    hold.released = true;
    count--;
    if (count > 0) return;
    forget();
    invoke("stop_oauth_server").catch((error: unknown) =>
      console.error("Failed to stop sign-in callback listener", messageOf(error)),
    );
  }

  async function exchange(code: string, verifier: string, state: string): Promise<string> {
    const response = await doFetch(`${origin}/api/auth/native/token`, {
      method: "POST",
      credentials: "omit",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ code, client_id: CLIENT_ID, state, code_verifier: verifier, audience: `${origin}/api` }),
    });
    if (!response.ok) throw new Error(`The token exchange failed (${response.status})`);
    let reply: unknown;
    try {
      reply = JSON.parse(await response.text());
    } catch {
      throw new Error("The token reply is not JSON");
    }
    return tokenOf(reply);
  }

  async function handleCallback(payload: unknown): Promise<void> {
    const current = session;
    if (!current || current.verifier === null || current.recipient === null || count <= 0) return;
    if (typeof payload !== "object" || payload === null || Array.isArray(payload)) return;
    if ("token" in payload) return;
    const code = (payload as { code?: unknown }).code;
    if (typeof code !== "string" || code === "" || code === lastCode) return;

    const verifier = current.verifier;
    const recipient = current.recipient;
    current.verifier = null;
    current.recipient = null;
    lastCode = code;
    const stillWanted = () => session === current && count > 0 && listeners.size > 0;
    const fail = () => {
      if (!stillWanted()) return;
      forget();
      notices.error(SIGN_IN_NOT_COMPLETED);
    };

    let token: string;
    try {
      token = await exchange(code, verifier, current.server.state);
    } catch (error) {
      console.error("Failed to exchange authorization code", messageOf(error));
      fail();
      return;
    }
    if (!stillWanted()) return;
    try {
      await recipient.accept(token, stillWanted);
    } catch (error) {
      if (stillWanted()) console.warn("The account key handoff failed:", messageOf(error));
      fail();
      return;
    }
    if (!stillWanted()) return;
    for (const listener of [...listeners]) listener({ token });
  }

  return {
    prepare() {
      count++;
      const hold: Hold = { released: false };
      void ensurePrepared().catch(() => undefined);
      if (pending) pending.holds.add(hold);
      return () => release(hold);
    },
    async signInURL() {
      let prepared: Session;
      if (session && session.verifier !== null) prepared = session;
      else if (pending) prepared = await pending.promise;
      else if (count > 0) prepared = await startPreparation();
      else throw new Error(SIGN_IN_NOT_PREPARED);
      if (!prepared.recipient) throw new Error(SIGN_IN_NOT_PREPARED);
      const params = new URLSearchParams();
      params.set("port", String(prepared.server.port));
      params.set("state", prepared.server.state);
      params.set("code_challenge", prepared.challenge);
      params.set("code_challenge_method", "S256");
      params.set("key", prepared.recipient.publicKey);
      return `${origin}/app-auth?${params.toString()}`;
    },
    onSignedIn(listener) {
      listeners.add(listener);
      const stop = listen("oauth_token", (payload) => void handleCallback(payload), "Failed to listen for sign-in callbacks");
      return () => {
        listeners.delete(listener);
        stop();
      };
    },
  };
}
