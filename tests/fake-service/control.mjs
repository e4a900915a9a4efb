// The tests' side of the fake service's control API.
export const FAKE_SERVICE = process.env.TANDRILL_FAKE_SERVICE ?? "http://localhost:3002";

async function call(method, path, body) {
  const res = await fetch(`${FAKE_SERVICE}/__control/${path}`, {
    method,
    headers: body === undefined ? {} : { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`fake service ${method} ${path}: ${res.status} ${await res.text()}`);
  return res.json();
}

/** Forgets every token, consent, script and logged request. */
export const resetFakeService = () => call("POST", "reset", {});
/**
 * Queues answers {status, body, delay, hold, headers, chunks, chunkDelay} for the next requests of
 * `route` ("device-ai/actions/rephrase", "bug-report", "t/usage", "t/country", "envelope").
 * `hold: true` never answers: the reply is held until the caller gives up or the service is reset.
 */
export const scriptFakeService = (route, answers, method) => call("POST", "script", { route, answers, method });
/** Every request received since the last reset: [{method, route, url, headers, authorization, origin, cookie, raw, body}]. */
export const fakeServiceLog = () => call("GET", "log");
/** Makes `token` a session token of `userId`. */
export const addFakeSession = (token, userId) => call("POST", "sessions", { token, userId });
/** Sets consent on the service's side for a device token or a user. */
export const setFakeConsent = (who, status, version) => call("POST", "consent", { ...who, status, version });
/** Creates a test account {userId, email}; with `token`, also a session of it. Answers {userId, email, accountKey, publicKey, token}. */
export const addFakeAccount = (userId, email, token) => call("POST", "accounts", { userId, email, token });
/** Makes `userId` a member of a pushed collection (with a grant still owed to it). */
export const addFakeMember = (collectionId, userId, role) => call("POST", "members", { collectionId, userId, role });
/** Asks the collection's holders for a new key version. */
export const requestFakeRekey = (collectionId) => call("POST", "rekey", { collectionId });
/** Sets the request-size limit (413) and the per-record limit ("too_large"), in bytes; null lifts one. */
export const setFakeLimits = (limits) => call("POST", "limits", limits);
/** Chooses the account that /app-auth signs in, with knobs {deny, wrongState, twoCodes, tokenParam, tokenType, expiresIn, sessionRedirect, assurance}. */
/** The bearer token of the last code exchange, or null. */
export const lastFakeToken = async () => (await call("GET", "last-token")).token;
export const chooseFakeSignIn = (userId, knobs = {}) => call("POST", "sign-in", { userId, knobs });
/** Acts on the change feed: {deny, heartbeatStatus, userId, send: {kind: "text"|"binary"|"oversize", frame}, close: {code, reason}}. */
export const controlFakeFeed = (options) => call("POST", "feed", options);
/** Puts plain copies, sealed with the account's keys as another device would, into its log. */
export const insertFakeRecords = (userId, items) => call("POST", "records", { userId, items });
/** A pushed copy opened with the account's keys: {record, payload}. */
export const readFakeRecord = (userId, id) => call("POST", "read-record", { userId, id });
/** Takes the account out of a collection; its next pull lists it in removedCollections. */
export const removeFakeCollection = (userId, collectionId) => call("POST", "remove-collection", { userId, collectionId });
/** Another member re-keys the collection when `forUserId`'s next push arrives (that push then gets "stale_key"). */
export const rekeyFakeAs = (collectionId, byUserId, forUserId) => call("POST", "rekey-as", { collectionId, byUserId, forUserId });
/** Asks `userId` to create version `version` of enterprise key `enterpriseId` for `recipients` (the account itself by default). */
export const requestFakeEnterpriseKey = (enterpriseId, userId, recipients, version = 1) =>
  call("POST", "enterprise-key", { enterpriseId, userId, recipients, version });
/** Answers the next request on a collection route with `body` and `status` (200 by default), whatever it asks. */
export const setNextFakeCollectionsReply = (body, status = 200) => call("POST", "collections-reply", { body, status });
/** Sets the given parts {view, pendingInvitation, summary, sso} of `userId`'s enterprise fixture; answers the whole fixture. */
export const setFakeEnterprise = (userId, parts) => call("POST", "enterprise", { ...parts, userId });
/** `userId`'s enterprise fixture as the operations left it. */
export const fakeEnterprise = (userId) => call("POST", "enterprise-fixture", { userId });
