// Browser sign-in as the fake plays it: it is both the service and the
// user's browser, so /app-auth signs the chosen test account in at once and
// delivers its account key for the desktop's ephemeral key.
import { createHash, randomBytes } from "node:crypto";
import { b64url, fromB64url, isP256Point, labels, recipientKeyId, wrap } from "./crypto.mjs";

export const CLIENT_ID = "tandrill-desktop";
const AUTH_PARAMS = ["port", "state", "code_challenge", "code_challenge_method", "key"];
const STATE = /^[0-9a-f]{32}$/;

export function freshSignIn() {
  return {
    chosen: null, // user id that /app-auth signs in
    // deny, wrongState, twoCodes, tokenParam, tokenType, expiresIn, sessionRedirect, assurance, and
    // delivery: "none", "short" (31 bytes), "long" (33 bytes) or "otherUser" (sealed under another user's label)
    knobs: {},
    codes: new Map(), // code → {challenge, state, userId, used}
    deliveries: new Map(), // recipientKeyId → {wrapped (base64url), token: the bearer token its code gave}
    sessionIds: new Map(), // token → session id
  };
}

const s256 = (verifier) => b64url(createHash("sha256").update(verifier, "utf8").digest());

/** GET /app-auth: answers {status, headers?, body?}. */
export function appAuth(signIn, keys, query) {
  const names = [...query.keys()];
  if (names.length !== AUTH_PARAMS.length || names.some((n, i) => n !== AUTH_PARAMS[i]))
    return { status: 400, body: { error: `parameters must be ${AUTH_PARAMS.join(", ")} in this order` } };
  const port = Number(query.get("port"));
  if (!Number.isInteger(port) || port < 1 || port > 65535) return { status: 400, body: { error: "invalid port" } };
  const state = query.get("state");
  if (!STATE.test(state)) return { status: 400, body: { error: "invalid state" } };
  if (query.get("code_challenge_method") !== "S256") return { status: 400, body: { error: "code_challenge_method must be S256" } };
  const challenge = query.get("code_challenge");
  if (!/^[A-Za-z0-9_-]{43}$/.test(challenge)) return { status: 400, body: { error: "invalid code_challenge" } };
  let key;
  try {
    key = fromB64url(query.get("key"));
  } catch {
    key = null;
  }
  if (!key || !isP256Point(key)) return { status: 400, body: { error: "invalid key" } };
  const account = keys.accounts.get(signIn.chosen);
  if (!account) return { status: 400, body: { error: "no test account is chosen for sign-in" } };

  const back = new URL(`http://127.0.0.1:${port}/`);
  const k = signIn.knobs;
  if (k.deny) {
    back.searchParams.set("error", "access_denied");
    back.searchParams.set("state", state);
    return { status: 302, headers: { Location: back.href } };
  }
  const code = b64url(randomBytes(24));
  signIn.codes.set(code, { challenge, state, userId: account.userId, used: false, recipient: recipientKeyId(key) });
  const delivery = k.delivery;
  if (delivery !== "none") {
    const bytes = delivery === "short" ? account.ak.subarray(0, 31) : delivery === "long" ? Buffer.concat([account.ak, Buffer.of(0)]) : account.ak;
    const label = labels.handoff(delivery === "otherUser" ? `${account.userId}-other` : account.userId);
    // Only the token this sign-in's code gives may fetch it.
    signIn.deliveries.set(recipientKeyId(key), { wrapped: b64url(wrap(key, bytes, label)), token: null });
  }
  back.searchParams.append("code", code);
  if (k.twoCodes) back.searchParams.append("code", b64url(randomBytes(24)));
  back.searchParams.set("state", k.wrongState ? "0".repeat(32) : state);
  if (k.tokenParam) back.searchParams.set("token", "unexpected");
  return { status: 302, headers: { Location: back.href } };
}

/** POST /api/auth/native/token. `audience` is what this service answers as "<web origin>/api". */
export function exchange(signIn, sessions, body, audience) {
  const fail = (error) => ({ status: 400, body: { error } });
  if (typeof body !== "object" || body === null) return fail("invalid_request");
  const entry = typeof body.code === "string" ? signIn.codes.get(body.code) : undefined;
  if (!entry) return fail("invalid_grant");
  if (entry.used) return fail("invalid_grant: code already used");
  entry.used = true;
  if (body.client_id !== CLIENT_ID) return fail("invalid_client");
  if (body.state !== entry.state) return fail("invalid_grant: state does not match");
  if (body.audience !== audience) return fail("invalid_target");
  if (typeof body.code_verifier !== "string" || s256(body.code_verifier) !== entry.challenge) return fail("invalid_grant: verifier does not match");
  const token = `session-${b64url(randomBytes(18))}`;
  sessions.set(token, entry.userId);
  signIn.lastToken = token;
  const delivery = signIn.deliveries.get(entry.recipient);
  if (delivery) delivery.token = token;
  signIn.sessionIds.set(token, `sess-${b64url(randomBytes(9))}`);
  return {
    status: 200,
    body: {
      access_token: token,
      token_type: signIn.knobs.tokenType ?? "Bearer",
      expires_in: signIn.knobs.expiresIn ?? 3600,
    },
  };
}

/** GET /api/auth/get-session for a session token. */
export function sessionOf(signIn, keys, token, userId) {
  if (signIn.knobs.sessionRedirect) return { status: 302, headers: { Location: "/sign-in" } };
  if (!signIn.sessionIds.has(token)) signIn.sessionIds.set(token, `sess-${b64url(randomBytes(9))}`);
  const account = keys.accounts.get(userId);
  return {
    status: 200,
    body: {
      session: {
        id: signIn.sessionIds.get(token),
        userId,
        expiresAt: new Date(Date.now() + 30 * 24 * 3600 * 1000).toISOString(),
        assurance: signIn.knobs.assurance ?? "full",
      },
      user: { id: userId, email: account?.email ?? null },
    },
  };
}
