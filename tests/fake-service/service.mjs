// A stand-in for the remote service that the tests talk to: the same routes,
// tokens and wire format as the real one for what the front end calls, with
// deterministic default answers and a control API that resets it, scripts the
// next answers of a route and returns what it received.
import { createServer } from "node:http";
import { createServer as createHttpsServer } from "node:https";
import {
  BadRequest,
  addCollectionVersion,
  addEnterpriseVersion,
  addGrants,
  requestEnterpriseKey,
  armRekey,
  insertRecords,
  readRecord,
  removeFromCollection,
  bundleFor,
  createAccount,
  freshAccounts,
  pull,
  push,
} from "./accounts.mjs";
import { HttpError, collectionRoutes, collectionView, enterpriseKeyOf } from "./collections.mjs";
import { b64url } from "./crypto.mjs";
import { enterpriseFixture, enterpriseRoute, freshEnterprises, setEnterpriseFixture } from "./enterprise.mjs";
import { createFeed, freshFeed } from "./feed.mjs";
import { STORAGE_HOST, assetContent, freshStorage, isStorageRequest, issueTickets, storageRequest } from "./storage.mjs";
import { appAuth, exchange, freshSignIn, sessionOf } from "./signin.mjs";

const NAMED_ORIGIN = "tandrill://localhost";
// The browser tests serve the bundle from a loopback origin on a free port.
const LOOPBACK_ORIGIN = /^http:\/\/(127\.0\.0\.1|localhost)(:\d{1,5})?$/;
const ALLOWED_HEADERS =
  "Authorization, Content-Type, Accept, X-Tandrill-Sharing, X-Tandrill-Client, X-Tandrill-Version, X-Tandrill-Device, X-Tandrill-Request";
const CONSENT_VERSION = "2026-01";
const STREAM_HEADERS = {
  "Content-Type": "text/event-stream",
  "Cache-Control": "no-cache",
  Connection: "keep-alive",
  "x-vercel-ai-ui-message-stream": "v1",
  "X-Accel-Buffering": "no",
};
const ACTION_KINDS = new Set([
  "rephrase",
  "translate",
  "ocr",
  "describe-image",
  "classify",
  "enrich",
  "search",
  "collection-appearance",
  "chat",
]);

const freshState = () => ({
  deviceTokens: new Map(), // token → consent
  sessions: new Map(), // token → user id
  userConsent: new Map(), // user id → consent
  scripts: new Map(), // "METHOD route" or "route" → queued answers
  log: [],
  held: [], // releases of held replies
  enrolled: 0,
  nextCollectionsReply: null, // {status, body} for the next collection route request
  keys: freshAccounts(),
  signIn: freshSignIn(),
  feed: freshFeed(),
  storage: freshStorage(),
  enterprises: freshEnterprises(),
});

const notGranted = () => ({ status: "not_granted", version: CONSENT_VERSION });

function corsHeaders(origin) {
  if (typeof origin !== "string") return {};
  if (origin !== NAMED_ORIGIN && !LOOPBACK_ORIGIN.test(origin)) return {};
  return {
    "Access-Control-Allow-Origin": origin,
    "Access-Control-Allow-Credentials": "true",
    "Access-Control-Expose-Headers": "Content-Type, x-vercel-ai-ui-message-stream",
    Vary: "Origin",
  };
}

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

function readBody(req) {
  return new Promise((ok, fail) => {
    const parts = [];
    req.on("data", (c) => parts.push(c));
    req.on("end", () => ok(Buffer.concat(parts)));
    req.on("error", fail);
  });
}

function bearer(req) {
  const h = req.headers.authorization;
  if (typeof h !== "string" || !h.startsWith("Bearer ")) return null;
  const t = h.slice("Bearer ".length);
  return t.length > 0 ? t : null;
}

/** The stream frames of one assistant reply made of `chunks`. */
export function chatFrames(chunks) {
  const id = "text-1";
  return [
    { type: "start", messageId: "msg-1" },
    { type: "text-start", id },
    ...chunks.map((delta) => ({ type: "text-delta", id, delta })),
    { type: "text-end", id },
    { type: "finish" },
  ];
}

function defaultAction(kind, body) {
  const text = typeof body?.text === "string" ? body.text : "";
  switch (kind) {
    case "rephrase":
      return { text: `Rephrased: ${text}` };
    case "translate":
      return { text: `[${body?.lang?.code ?? "?"}] ${text}` };
    case "ocr":
      return { text: `Text from an image of ${Buffer.from(String(body?.image ?? ""), "base64").length} bytes` };
    case "describe-image":
      return { text: `An image of ${Buffer.from(String(body?.image ?? ""), "base64").length} bytes` };
    case "classify":
      return { type: null };
    case "enrich":
      return { language: null, tags: ["fake-tag"] };
    case "search":
      return { terms: text.trim().slice(0, 240), type: null, day: null };
    case "collection-appearance":
      return { icon: "folder", color: "blue" };
    default:
      return {};
  }
}

/**
 * Creates the service; `listen(port)` starts it. Every request but the control
 * routes and preflights is logged as {method, route, url, headers,
 * authorization, origin, cookie, raw, body}; `route` is the path after "/api/"
 * for service routes and the path without its leading "/" for the others.
 */
export function createFakeService() {
  let state = freshState();
  const feed = createFeed(() => state);

  const send = (res, cors, status, body, extra = {}) => {
    const headers = { ...cors, ...extra };
    if (body === undefined) {
      res.writeHead(status, headers);
      res.end();
      return;
    }
    res.writeHead(status, { "Content-Type": "application/json", ...headers });
    res.end(JSON.stringify(body));
  };

  const takeScript = (method, route) => {
    for (const key of [`${method} ${route}`, route]) {
      const queue = state.scripts.get(key);
      if (queue && queue.length > 0) return queue.shift();
    }
    return null;
  };

  /** Sends a scripted answer; a stream answer with `chunks` is sent as chat frames. */
  const sendScripted = async (req, res, cors, script) => {
    if (script.hold) {
      // Held until the caller gives up or the service is reset.
      const held = state;
      await new Promise((ok) => {
        res.once("close", ok);
        held.held.push(() => {
          res.destroy();
          ok();
        });
      });
      return;
    }
    if (script.delay) await sleep(script.delay);
    if (res.destroyed || !res.socket || res.socket.destroyed) return;
    const status = script.status ?? 200;
    if (Array.isArray(script.chunks)) {
      await streamChat(res, cors, script.chunks, script.chunkDelay ?? 0, status);
      return;
    }
    send(res, cors, status, script.body ?? (status >= 400 ? { error: `Scripted ${status}` } : {}), script.headers);
  };

  const streamChat = async (res, cors, chunks, chunkDelay, status = 200) => {
    res.writeHead(status, { ...cors, ...STREAM_HEADERS });
    for (const frame of chatFrames(chunks)) {
      if (res.destroyed) return;
      res.write(`data: ${JSON.stringify(frame)}\n\n`);
      if (chunkDelay && frame.type === "text-delta") await sleep(chunkDelay);
    }
    if (!res.destroyed) res.end("data: [DONE]\n\n");
  };

  /** Who a token is: a device (with its consent) or a signed-in user. */
  const principal = (token) => {
    if (token && state.deviceTokens.has(token)) return { kind: "device", token };
    if (token && state.sessions.has(token)) return { kind: "session", userId: state.sessions.get(token) };
    return null;
  };
  const consentOf = (p) =>
    p.kind === "device" ? state.deviceTokens.get(p.token) : (state.userConsent.get(p.userId) ?? notGranted());
  const setConsent = (p, c) =>
    p.kind === "device" ? state.deviceTokens.set(p.token, c) : state.userConsent.set(p.userId, c);

  const consentRoute = (method, p, body, res, cors) => {
    if (method === "GET") return send(res, cors, 200, consentOf(p));
    if (method === "POST") {
      if (typeof body?.version !== "string" || body.version.length === 0)
        return send(res, cors, 400, { error: "version is required" });
      const c = { status: "granted", version: body.version };
      setConsent(p, c);
      return send(res, cors, 200, c);
    }
    if (method === "DELETE") {
      const c = { status: "revoked", version: consentOf(p).version };
      setConsent(p, c);
      return send(res, cors, 200, c);
    }
    return send(res, cors, 405, { error: "Method not allowed" });
  };

  const control = async (method, route, body, res, cors) => {
    switch (`${method} ${route}`) {
      case "GET health":
        return send(res, cors, 200, { ok: true });
      case "POST reset":
        for (const release of state.held) release();
        state = freshState();
        feed.terminateAll();
        return send(res, cors, 200, { ok: true });
      case "GET log":
        return send(res, cors, 200, state.log);
      case "POST script": {
        // "/api/x" and "x" name the same service route; "/t/usage" is "t/usage".
        const route = typeof body?.route === "string" ? body.route.replace(/^\/?(api\/)?/, "") : null;
        const answers = Array.isArray(body?.answers) ? body.answers : body?.answer ? [body.answer] : null;
        if (!route || !answers) return send(res, cors, 400, { error: "route and answers are required" });
        const key = typeof body.method === "string" ? `${body.method.toUpperCase()} ${route}` : route;
        state.scripts.set(key, [...(state.scripts.get(key) ?? []), ...answers]);
        return send(res, cors, 200, { ok: true });
      }
      case "POST sessions": {
        if (typeof body?.token !== "string" || typeof body?.userId !== "string")
          return send(res, cors, 400, { error: "token and userId are required" });
        state.sessions.set(body.token, body.userId);
        return send(res, cors, 200, { ok: true });
      }
      case "POST consent": {
        // Changes consent on the service's side, as another device or the account page would.
        const p = principal(body?.token) ?? (typeof body?.userId === "string" ? { kind: "session", userId: body.userId } : null);
        if (!p || typeof body?.status !== "string") return send(res, cors, 400, { error: "token or userId and status are required" });
        setConsent(p, { status: body.status, version: body.version ?? CONSENT_VERSION });
        return send(res, cors, 200, consentOf(p));
      }
      case "POST accounts": {
        // A test account without browser sign-in: tests get its account key,
        // and with `token` a session of it at once.
        if (typeof body?.userId !== "string" || body.userId.length === 0 || typeof body?.email !== "string")
          return send(res, cors, 400, { error: "userId and email are required" });
        const account = createAccount(state.keys, body.userId, body.email);
        if (typeof body.token === "string") state.sessions.set(body.token, body.userId);
        return send(res, cors, 200, {
          userId: account.userId,
          email: account.email,
          accountKey: b64url(account.ak),
          publicKey: b64url(account.pair.publicKey),
          token: body.token ?? null,
        });
      }
      case "POST members": {
        // Another account joins a collection; its holders then owe it a grant.
        const col = state.keys.collections.get(body?.collectionId);
        if (!col || !state.keys.accounts.has(body?.userId)) return send(res, cors, 400, { error: "known collectionId and userId are required" });
        col.members.set(body.userId, typeof body.role === "string" ? body.role : "editor");
        return send(res, cors, 200, { ok: true });
      }
      case "POST rekey": {
        const col = state.keys.collections.get(body?.collectionId);
        if (!col) return send(res, cors, 400, { error: "known collectionId is required" });
        col.rekey = true;
        return send(res, cors, 200, { ok: true, version: col.currentVersion });
      }
      case "POST limits": {
        for (const k of ["requestBytes", "recordBytes"]) if (k in (body ?? {})) state.keys.limits[k] = body[k];
        return send(res, cors, 200, { ...state.keys.limits });
      }
      case "POST sign-in": {
        // Which account /app-auth signs in, and how the exchange misbehaves.
        if (typeof body?.userId !== "string" || !state.keys.accounts.has(body.userId))
          return send(res, cors, 400, { error: "a known userId is required" });
        state.signIn.chosen = body.userId;
        state.signIn.knobs = typeof body.knobs === "object" && body.knobs !== null ? body.knobs : {};
        return send(res, cors, 200, { ok: true });
      }
      case "POST feed": {
        // {deny: true} refuses the next authenticate; {heartbeatStatus} refuses heartbeats;
        // {send: {kind, frame}} and {close: {code, reason}} act on the account's sockets.
        if (body?.deny) state.feed.denyNextAuth = true;
        if (body && "heartbeatStatus" in body) state.feed.heartbeatStatus = body.heartbeatStatus;
        const userId = typeof body?.userId === "string" ? body.userId : null;
        const sent = body?.send ? feed.send(userId, body.send.kind ?? "text", body.send.frame) : 0;
        const closed = body?.close ? feed.close(userId, body.close.code, body.close.reason) : 0;
        return send(res, cors, 200, { sent, closed, live: feed.count() });
      }
      case "POST records": {
        // Copies sealed as another of the account's devices, straight into its log.
        if (typeof body?.userId !== "string" || !Array.isArray(body?.items)) return send(res, cors, 400, { error: "userId and items are required" });
        return send(res, cors, 200, { inserted: insertRecords(state.keys, body.userId, body.items) });
      }
      case "POST read-record": {
        const found = readRecord(state.keys, body?.userId, body?.id);
        return found ? send(res, cors, 200, found) : send(res, cors, 404, { error: "No such record" });
      }
      case "POST remove-collection":
        removeFromCollection(state.keys, body?.userId, body?.collectionId);
        return send(res, cors, 200, { ok: true });
      case "POST rekey-as":
        armRekey(state.keys, body?.collectionId, body?.byUserId, body?.forUserId);
        return send(res, cors, 200, { ok: true });
      case "POST storage":
        // {expireTickets: true} issues tickets that have already expired.
        state.storage.expireNow = !!body?.expireTickets;
        return send(res, cors, 200, { host: STORAGE_HOST });
      case "POST enterprise-key":
        // Asks an account to create an enterprise key version for the given members.
        requestEnterpriseKey(state.keys, body?.enterpriseId, body?.version ?? 1, body?.userId, Array.isArray(body?.recipients) ? body.recipients : [body?.userId]);
        return send(res, cors, 200, { ok: true });
      case "POST collections-reply":
        // The next request on a collection route gets this answer, whatever it asks.
        state.nextCollectionsReply = { status: typeof body?.status === "number" ? body.status : 200, body: body?.body ?? null };
        return send(res, cors, 200, { ok: true });
      case "POST enterprise":
        // {userId, view, pendingInvitation, summary, sso}: sets the given parts of the account's enterprise fixture.
        if (typeof body?.userId !== "string") return send(res, cors, 400, { error: "userId is required" });
        return send(res, cors, 200, setEnterpriseFixture(state.enterprises, body.userId, body));
      case "POST enterprise-fixture":
        return send(res, cors, 200, enterpriseFixture(state.enterprises, body?.userId));
      case "GET last-token":
        // The bearer token the last code exchange issued, or null.
        return send(res, cors, 200, { token: state.signIn.lastToken ?? null });
      case "GET tokens":
        return send(res, cors, 200, { device: [...state.deviceTokens.keys()], sessions: Object.fromEntries(state.sessions) });
      default:
        return send(res, cors, 404, { error: "Not found" });
    }
  };

  const api = async (req, res, cors, method, route, body, query) => {
    const scripted = takeScript(method, route);
    if (scripted) return sendScripted(req, res, cors, scripted);

    if (route === "device-ai/enrollment") {
      if (method !== "POST") return send(res, cors, 405, { error: "Method not allowed" });
      state.enrolled += 1;
      const token = `device-token-${state.enrolled}`;
      state.deviceTokens.set(token, notGranted());
      return send(res, cors, 200, { token });
    }
    if (route === "desktop/update-status") {
      if (method !== "GET") return send(res, cors, 405, { error: "Method not allowed" });
      // Unscripted, the asking build is the latest one.
      const version = new URL(req.url ?? "/", "http://localhost").searchParams.get("version") ?? "";
      return send(res, cors, 200, { updateAvailable: false, latestVersion: version });
    }
    const p = principal(bearer(req));
    if (route === "bug-report" || route === "feature-request") {
      if (method !== "POST") return send(res, cors, 405, { error: "Method not allowed" });
      // Feedback works signed out; a token that is sent must be a known session.
      if (bearer(req) !== null && p?.kind !== "session") return send(res, cors, 401, { error: "Unauthorized" });
      if (!isFeedback(body)) return send(res, cors, 400, { error: "description and os are required" });
      return send(res, cors, 204, undefined);
    }
    if (route === "device-ai/consent") {
      if (!p || p.kind !== "device") return send(res, cors, 401, { error: "Unauthorized" });
      return consentRoute(method, p, body, res, cors);
    }
    if (route === "ai-consent") {
      if (!p || p.kind !== "session") return send(res, cors, 401, { error: "Unauthorized" });
      return consentRoute(method, p, body, res, cors);
    }
    const action = /^device-ai\/actions\/([a-z-]+)$/.exec(route);
    if (action && ACTION_KINDS.has(action[1])) {
      if (!p) return send(res, cors, 401, { error: "Unauthorized" });
      if (method !== "POST") return send(res, cors, 405, { error: "Method not allowed" });
      if (consentOf(p).status !== "granted") return send(res, cors, 403, { error: "AI consent required" });
      if (action[1] === "chat") {
        const count = Array.isArray(body?.messages) ? body.messages.length : 0;
        return streamChat(res, cors, ["Received ", `${count} message(s) `, "about the selected copies."], 0);
      }
      return send(res, cors, 200, defaultAction(action[1], body));
    }
    if (route === "auth/native/token") {
      if (method !== "POST") return send(res, cors, 405, { error: "Method not allowed" });
      const a = exchange(state.signIn, state.sessions, body, `http://${req.headers.host}/api`);
      return send(res, cors, a.status, a.body);
    }
    if (route === "auth/get-session" || route === "auth/sign-out" || route === "clear-user-data" || route.startsWith("keys/deliveries/")) {
      if (!p || p.kind !== "session") return send(res, cors, 401, { error: "Unauthorized" });
      const token = bearer(req);
      if (route === "auth/get-session") {
        if (method !== "GET") return send(res, cors, 405, { error: "Method not allowed" });
        const a = sessionOf(state.signIn, state.keys, token, p.userId);
        return send(res, cors, a.status, a.body, a.headers);
      }
      if (route.startsWith("keys/deliveries/")) {
        if (method !== "GET") return send(res, cors, 405, { error: "Method not allowed" });
        const delivery = state.signIn.deliveries.get(decodeURIComponent(route.slice("keys/deliveries/".length)));
        if (!delivery) return send(res, cors, 404, { error: "No delivery" });
        // A delivery is answered only to the new token of its sign-in.
        if (delivery.token !== token) return send(res, cors, 401, { error: "Unauthorized" });
        return send(res, cors, 200, { wrapped: delivery.wrapped });
      }
      if (method !== "POST") return send(res, cors, 405, { error: "Method not allowed" });
      if (route === "auth/sign-out") {
        state.sessions.delete(token);
        return send(res, cors, 200, { success: true });
      }
      for (const [key, entry] of state.keys.records) if (entry.owner === p.userId) state.keys.records.delete(key);
      for (const [c, col] of state.keys.collections) if (col.owner === p.userId) state.keys.collections.delete(c);
      return send(res, cors, 200, { success: true });
    }
    if (route === "items/assets" || route === "items/assets/content") {
      if (!p || p.kind !== "session") return send(res, cors, 401, { error: "Unauthorized" });
      if (route === "items/assets") {
        if (method !== "POST") return send(res, cors, 405, { error: "Method not allowed" });
        const a = issueTickets(state.storage, p.userId, body);
        return send(res, cors, a.status, a.body);
      }
      if (method !== "GET") return send(res, cors, 405, { error: "Method not allowed" });
      // A copy in a shared collection was uploaded by whoever pushed it; its members may read it.
      const record = state.keys.records.get(`item:${query.get("itemId") ?? ""}`);
      const member = record && record.record.collectionId !== "default" && state.keys.collections.get(record.record.collectionId)?.members.has(p.userId);
      const bytes = assetContent(state.storage, p.userId, query) ?? (member ? assetContent(state.storage, record.owner, query) : null);
      if (!bytes) return send(res, cors, 404, { error: "No such asset" });
      res.writeHead(200, { ...cors, "Content-Type": "application/octet-stream", "Content-Length": bytes.length });
      return res.end(bytes);
    }
    if (route === "items/events/ticket" || route === "items/events/heartbeat") {
      if (!p || p.kind !== "session") return send(res, cors, 401, { error: "Unauthorized" });
      if (method !== "POST") return send(res, cors, 405, { error: "Method not allowed" });
      if (route === "items/events/ticket") return send(res, cors, 200, feed.ticket(p.userId, bearer(req), req.headers.host));
      const a = feed.heartbeat(p.userId, body);
      return send(res, cors, a.status, a.body);
    }
    if (route === "collections" || route.startsWith("collections/")) {
      if (!p || p.kind !== "session" || !state.keys.accounts.has(p.userId)) return send(res, cors, 401, { error: "Unauthorized" });
      if (state.nextCollectionsReply) {
        const knob = state.nextCollectionsReply;
        state.nextCollectionsReply = null;
        return send(res, cors, knob.status, knob.body);
      }
      try {
        const reply = collectionRoutes(state.keys, p.userId, method, route, body, query);
        if (reply !== undefined) {
          feed.notify(p.userId, bearer(req), { items: [], deleted: [], collections: 1 });
          return send(res, cors, 200, reply);
        }
      } catch (e) {
        if (e instanceof HttpError) return send(res, cors, e.status, { error: e.message });
        if (e instanceof BadRequest) return send(res, cors, 400, { error: e.message });
        throw e;
      }
    }
    if (route === "enterprise" || route.startsWith("enterprise/")) {
      if (!p || p.kind !== "session") return send(res, cors, 401, { error: "Unauthorized" });
      const email = state.keys.accounts.get(p.userId)?.email ?? null;
      const a = enterpriseRoute(state.enterprises, p.userId, email, method, route, body);
      return send(res, cors, a.status, a.body);
    }
    const keyed = await keyRoutes(method, route, p, body, query, res, cors, req);
    if (keyed !== undefined) return keyed;
    return send(res, cors, 404, { error: "Not found" });
  };

  /** The three lines of an error-report envelope: its header, the item header and the event. */
  const parseEnvelope = (raw) => {
    const lines = raw.split("\n").filter((line) => line.length > 0);
    if (lines.length !== 3) return null;
    try {
      const [header, item, event] = lines.map((line) => JSON.parse(line));
      return { header, item, event };
    } catch {
      return null;
    }
  };

  const isFeedback = (body) =>
    body !== null &&
    typeof body === "object" &&
    !Array.isArray(body) &&
    Object.keys(body).sort().join(",") === "description,os" &&
    typeof body.description === "string" &&
    typeof body.os === "string";

  /** Routes outside "/api/": the analytics base "/t" and the usage ping. */
  const telemetry = async (req, res, cors, method, route, body) => {
    const scripted = takeScript(method, route);
    if (scripted) return sendScripted(req, res, cors, scripted);
    if (method === "GET" && route === "t/country") return send(res, cors, 200, "DE");
    if (method === "POST" && route === "t/e") return send(res, cors, 200, { status: 1 });
    if (method === "POST" && route === "t/usage") return send(res, cors, 204, undefined);
    return send(res, cors, 404, { error: "Not found" });
  };

  /** Key and sync routes; undefined when `route` is none of them. */
  const keyRoutes = async (method, route, p, body, query, res, cors, req) => {
    const collectionVersions = /^keys\/collections\/([^/]+)\/versions$/.exec(route);
    const enterpriseVersions = /^keys\/enterprises\/([^/]+)\/versions$/.exec(route);
    const known = enterpriseVersions || route === "keys" || route === "keys/grants" || route === "sync/push" || route === "sync/pull" || collectionVersions;
    if (!known) return undefined;
    if (!p || p.kind !== "session" || !state.keys.accounts.has(p.userId)) return send(res, cors, 401, { error: "Unauthorized" });
    const expect = route === "keys" || route === "sync/pull" ? "GET" : "POST";
    if (method !== expect) return send(res, cors, 405, { error: "Method not allowed" });
    try {
      if (route === "keys") return send(res, cors, 200, { ...bundleFor(state.keys, p.userId), enterpriseKey: enterpriseKeyOf(state.keys, p.userId) });
      if (route === "keys/grants") return send(res, cors, 200, addGrants(state.keys, p.userId, body));
      if (enterpriseVersions)
        return send(res, cors, 200, addEnterpriseVersion(state.keys, p.userId, decodeURIComponent(enterpriseVersions[1]), body));
      if (collectionVersions)
        return send(res, cors, 200, addCollectionVersion(state.keys, p.userId, decodeURIComponent(collectionVersions[1]), body));
      if (route === "sync/pull") {
        const reply = pull(state.keys, p.userId, query.get("since"), query.get("limit"));
        if (reply.collections) reply.collections = reply.collections.map((r) => collectionView(state.keys, p.userId, r));
        return send(res, cors, 200, reply);
      }
      const { reply, changed } = push(state.keys, p.userId, body);
      feed.notify(p.userId, bearer(req), changed);
      return send(res, cors, 200, reply);
    } catch (e) {
      if (e instanceof BadRequest) return send(res, cors, 400, { error: e.message });
      throw e;
    }
  };

  const handler = async (req, res) => {
    const cors = corsHeaders(req.headers.origin);
    const url = new URL(req.url ?? "/", "http://localhost");
    const method = req.method ?? "GET";
    try {
      if (method === "OPTIONS") {
        // Preflights are the browser's own and carry no content: they are not logged.
        if (!cors["Access-Control-Allow-Origin"]) return send(res, {}, 403, undefined);
        return send(res, cors, 204, undefined, {
          "Access-Control-Allow-Methods": "GET, POST, PUT, PATCH, DELETE, OPTIONS",
          "Access-Control-Allow-Headers": ALLOWED_HEADERS,
          "Access-Control-Max-Age": "600",
        });
      }
      const rawBytes = await readBody(req);
      if (isStorageRequest(req)) {
        state.log.push({ method, route: `storage:${url.pathname}`, authorization: req.headers.authorization ?? null, origin: req.headers.origin ?? null, cookie: req.headers.cookie ?? null, body: null, byteLength: rawBytes.length, at: Date.now() });
        const a = storageRequest(state.storage, method, url, req.headers, rawBytes);
        if (a.bytes) {
          res.writeHead(a.status, { "Content-Type": "application/octet-stream", "Content-Length": a.bytes.length });
          return res.end(a.bytes);
        }
        res.writeHead(a.status, { "Content-Type": "text/plain" });
        return res.end(a.text ?? "");
      }
      const raw = rawBytes.toString("utf8");
      if (url.pathname.startsWith("/__control/")) {
        let body = null;
        try {
          body = raw.length > 0 ? JSON.parse(raw) : null;
        } catch {
          return send(res, cors, 400, { error: "Malformed JSON body" });
        }
        try {
          return await control(method, url.pathname.slice("/__control/".length), body, res, cors);
        } catch (e) {
          if (e instanceof BadRequest) return send(res, cors, 400, { error: e.message });
          throw e;
        }
      }
      // Every request that reached the service is logged whole, so that a test
      // can look for anything that should never have left the page.
      const onApi = url.pathname.startsWith("/api/");
      const signIn = url.pathname === "/app-auth" || url.pathname === "/sign-in-success";
      // The sign-in pages are logged under their paths, the rest without the leading "/".
      const route = onApi ? url.pathname.slice("/api/".length) : signIn ? url.pathname : url.pathname.slice(1);
      const entry = {
        method,
        route,
        url: url.pathname + url.search,
        headers: { ...req.headers },
        authorization: req.headers.authorization ?? null,
        origin: req.headers.origin ?? null,
        cookie: req.headers.cookie ?? null,
        raw,
        body: null,
        at: Date.now(),
      };
      if (!onApi) entry.query = url.search;
      state.log.push(entry);
      const envelope = onApi && method === "POST" ? /^(\d+)\/envelope\/$/.exec(route) : null;
      if (envelope) {
        entry.body = parseEnvelope(raw);
        if (!entry.body) return send(res, cors, 400, { error: "Malformed envelope" });
        const scripted = takeScript(method, "envelope");
        if (scripted) return sendScripted(req, res, cors, scripted);
        return send(res, cors, 200, { id: entry.body.header?.event_id ?? null });
      }
      if (raw.length > 0) {
        try {
          entry.body = JSON.parse(raw);
        } catch {
          entry.malformed = true;
          entry.body = raw;
          return send(res, cors, 400, { error: "Malformed JSON body" });
        }
      }
      if (onApi) {
        const limit = state.keys.limits.requestBytes;
        if (limit !== null && Buffer.byteLength(raw) > limit) return send(res, cors, 413, { error: "Request too large" });
        return await api(req, res, cors, method, route, entry.body, url.searchParams);
      }
      if (signIn) {
        if (method !== "GET") return send(res, cors, 405, { error: "Method not allowed" });
        if (url.pathname === "/sign-in-success") {
          res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
          return res.end("<!doctype html><title>Signed in</title><p>You are signed in. Return to the app.</p>");
        }
        const a = appAuth(state.signIn, state.keys, url.searchParams);
        return send(res, cors, a.status, a.body, a.headers);
      }
      return await telemetry(req, res, cors, method, route, entry.body);
    } catch (e) {
      if (!res.headersSent) send(res, cors, 500, { error: String(e?.message ?? e) });
      else res.destroy();
    }
  };

  const servers = [];
  const listenOn = (port, host) =>
    new Promise((ok, fail) => {
      const server = createServer(handler);
      server.on("upgrade", (req, socket, head) => feed.upgrade(req, socket, head));
      server.once("error", fail);
      server.listen(port, host, () => {
        servers.push(server);
        ok(server.address().port);
      });
    });

  return {
    /** Serves storage over HTTPS on the IPv4 loopback with the given leaf certificate; answers the port. */
    listenStorageTls({ cert, key, port = 0 }) {
      return new Promise((ok, fail) => {
        const server = createHttpsServer({ cert, key }, handler);
        server.once("error", fail);
        server.listen(port, "127.0.0.1", () => {
          servers.push(server);
          ok(server.address().port);
        });
      });
    },
    /** Listens on the IPv4 loopback and, where the machine has it, the IPv6 one: "localhost" may be either. */
    async listen(port = 3002) {
      const bound = await listenOn(port, "127.0.0.1");
      await listenOn(bound, "::1").catch(() => undefined);
      return bound;
    },
    close() {
      feed.terminateAll();
      return Promise.all(
        servers.splice(0).map(
          (server) =>
            new Promise((ok) => {
              server.closeAllConnections?.();
              server.close(() => ok());
            }),
        ),
      );
    },
  };
}
