// The change feed: single-use tickets, the WebSocket that authenticates with
// one, heartbeats, and "change" frames after every applied push. The request
// log gets the upgrade, each authenticate and every frame sent, with the time
// (`at`, ms) it was sent, so a test can order them against other requests.
import { randomBytes } from "node:crypto";
import { createRequire } from "node:module";

// tests/fake-service has no node_modules of its own: `ws` comes from the
// front end's dev dependencies, whichever way the fake is started.
const require = createRequire(new URL("../../web/package.json", import.meta.url));
const { WebSocketServer } = require("ws");

export const FEED_PATH = "/api/items/events";
const TICKET_MS = 60_000;
const OVERSIZE = 8_193;

export function freshFeed() {
  return {
    tickets: new Map(), // ticket → {userId, token, expires}
    denyNextAuth: false,
    heartbeatStatus: null, // a status to refuse heartbeats with, or null
  };
}

export function createFeed(getState) {
  const wss = new WebSocketServer({ noServer: true });
  const sockets = new Set(); // {ws, userId, token, connectionId}

  const record = (entry) => getState().log.push({ ...entry, at: Date.now() });
  /** Sends one frame to a peer and logs it: its type, the socket and the time. */
  const sendFrame = (peer, data, options) => {
    let type = null;
    try {
      type = options?.binary ? "binary" : (JSON.parse(data)?.type ?? null);
    } catch {
      type = null;
    }
    record({ method: "WS", route: "feed:frame", type, userId: peer.userId, connectionId: peer.connectionId, byteLength: data.length });
    peer.ws.send(data, options);
  };

  wss.on("connection", (ws, req) => {
    const peer = { ws, userId: null, token: null, connectionId: null };
    sockets.add(peer);
    record({ method: "GET", route: "feed:upgrade", origin: req?.headers?.origin ?? null, url: req?.url ?? null });
    ws.on("close", () => sockets.delete(peer));
    ws.on("message", (data, isBinary) => {
      let msg = null;
      try {
        msg = isBinary ? null : JSON.parse(String(data));
      } catch {
        msg = null;
      }
      const feed = getState().feed;
      if (msg?.action === "ping") return sendFrame(peer, JSON.stringify({ type: "pong" }));
      if (msg?.action !== "authenticate" || peer.connectionId) return;
      const entry = typeof msg.ticket === "string" ? feed.tickets.get(msg.ticket) : undefined;
      if (entry) feed.tickets.delete(msg.ticket);
      const accepted = !!entry && entry.expires >= Date.now() && !feed.denyNextAuth;
      record({ method: "WS", route: "feed:authenticate", issued: !!entry, accepted, userId: entry?.userId ?? null });
      if (!accepted) {
        feed.denyNextAuth = false;
        return sendFrame(peer, JSON.stringify({ type: "denied" }));
      }
      peer.userId = entry.userId;
      peer.token = entry.token;
      peer.connectionId = `conn-${randomBytes(6).toString("hex")}`;
      sendFrame(peer, JSON.stringify({ type: "ready", connectionId: peer.connectionId }));
    });
  });

  const live = (userId) => [...sockets].filter((s) => s.userId === userId && s.ws.readyState === 1);

  return {
    upgrade(req, socket, head) {
      const path = new URL(req.url ?? "/", "http://localhost").pathname;
      if (path !== FEED_PATH) return socket.destroy();
      wss.handleUpgrade(req, socket, head, (ws) => wss.emit("connection", ws, req));
    },
    /** POST items/events/ticket: {url, ticket}, single use, 60 s. */
    ticket(userId, token, host) {
      const ticket = randomBytes(32).toString("base64url");
      getState().feed.tickets.set(ticket, { userId, token, expires: Date.now() + TICKET_MS });
      return { url: `ws://${host}${FEED_PATH}`, ticket };
    },
    heartbeat(userId, body) {
      const feed = getState().feed;
      if (feed.heartbeatStatus !== null) return { status: feed.heartbeatStatus, body: { error: "Heartbeat refused" } };
      const known = [...sockets].some((s) => s.userId === userId && s.connectionId && s.connectionId === body?.connectionId);
      return known ? { status: 200, body: { ok: true } } : { status: 404, body: { error: "Unknown connection" } };
    },
    /** Tells the account's other sessions what a push changed. */
    notify(userId, fromToken, changed) {
      const frames = [];
      if (changed.items.length > 0) frames.push({ type: "change", change: { kind: "upsert", itemIds: changed.items } });
      if (changed.deleted.length > 0) frames.push({ type: "change", change: { kind: "delete", itemIds: changed.deleted } });
      if (changed.collections > 0) frames.push({ type: "change", change: { kind: "reset" } });
      for (const s of live(userId)) if (s.token !== fromToken) for (const f of frames) sendFrame(s, JSON.stringify(f));
    },
    /** Sends a frame to the account's sockets (all sockets without a user id): text, binary or oversize. */
    send(userId, kind, frame) {
      const targets = userId ? live(userId) : [...sockets].filter((s) => s.ws.readyState === 1);
      for (const s of targets) {
        if (kind === "binary") sendFrame(s, Buffer.from(JSON.stringify(frame ?? {})), { binary: true });
        else if (kind === "oversize") sendFrame(s, JSON.stringify({ type: "change", change: { kind: "reset" }, pad: "x".repeat(OVERSIZE) }));
        else sendFrame(s, typeof frame === "string" ? frame : JSON.stringify(frame));
      }
      return targets.length;
    },
    close(userId, code, reason) {
      const targets = userId ? live(userId) : [...sockets];
      for (const s of targets) s.ws.close(code ?? 1000, reason ?? "");
      return targets.length;
    },
    /** Drops every socket (a reset of the service). */
    terminateAll() {
      for (const s of sockets) s.ws.terminate();
      sockets.clear();
    },
    count: () => [...sockets].filter((s) => s.connectionId).length,
  };
}
