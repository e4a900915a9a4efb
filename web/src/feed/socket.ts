// The live change feed: one authenticated WebSocket while anyone listens and
// the window is visible, kept alive with heartbeats, reconnecting with
// jittered exponential backoff. Every event only asks for a sync soon.
import { parseItemsChange } from "../store/changes";
import type { ItemsChange } from "../store";

export type FeedStatus = "idle" | "connecting" | "live" | "down";

export const HEARTBEAT_MS = 30_000;
export const PING_MS = 240_000;
export const BACKOFF_INITIAL_MS = 1_000;
export const BACKOFF_MAX_MS = 60_000;
export const STABLE_MS = 5_000;
export const MAX_FRAME = 8_192;
export const POLL_MS = 30_000;
const MAX_WAIT_STATUSES = new Set([401, 404, 405, 503]);
const TICKET = /^[A-Za-z0-9_-]{43}$/;

export const TICKET_MALFORMED = "Ticket response is malformed";
export const TICKET_NO_URL = "Ticket response named no WebSocket URL";
export const TICKET_NO_TICKET = "Ticket response carried no ticket";

export class FeedError extends Error {
  override readonly name = "FeedError";
  constructor(
    message: string,
    readonly status?: number,
  ) {
    super(message);
  }
}

export interface FeedTarget {
  isVisible(): boolean;
  onChange(fn: (visible: boolean) => void): () => void;
  onFocus(fn: () => void): () => void;
}

export interface FeedSocket {
  send(data: string): void;
  close(code?: number, reason?: string): void;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onclose: ((event: { code?: number; wasClean?: boolean }) => void) | null;
}

export interface FeedTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  now(): number;
}

export interface SocketFeedOptions {
  ticketUrl: string;
  heartbeatUrl: string;
  /** The change-feed endpoint of the deployment: a ticket's URL must name exactly it. */
  endpoint: string;
  fetch: (url: string, init?: RequestInit) => Promise<Response>;
  target: FeedTarget;
  openSocket?: (url: string) => FeedSocket;
  random?: () => number;
  timers?: FeedTimers;
  onError?: (error: unknown) => void;
  heartbeatMs?: number;
  pingMs?: number;
}

export interface SocketFeed {
  subscribe(listener: (event: ItemsChange) => void): () => void;
  getStatus(): FeedStatus;
  onStatusChange(listener: (status: FeedStatus) => void): () => void;
}

const platformTimers: FeedTimers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
  now: () => Date.now(),
};

/** Whether a ticket's URL is the deployment's endpoint, differing at most in its query. */
export function isFeedUrl(raw: unknown, endpoint: string): raw is string {
  if (typeof raw !== "string" || !/^wss?:\/\//.test(raw)) return false;
  try {
    const url = new URL(raw);
    const want = new URL(endpoint);
    return url.protocol === want.protocol && url.host === want.host && url.pathname === want.pathname && !url.username && !url.password;
  } catch {
    return false;
  }
}

const statusOf = (e: unknown) => {
  const s = typeof e === "object" && e !== null ? (e as { status?: unknown }).status : undefined;
  return typeof s === "number" ? s : 0;
};

export function createSocketFeed(options: SocketFeedOptions): SocketFeed {
  const timers = options.timers ?? platformTimers;
  const random = options.random ?? Math.random;
  const onError = options.onError ?? ((e: unknown) => console.warn("change feed:", e instanceof Error ? e.message : e));
  const openSocket = options.openSocket ?? ((url: string) => new WebSocket(url) as unknown as FeedSocket);
  const listeners = new Set<(event: ItemsChange) => void>();
  const statusListeners = new Set<(status: FeedStatus) => void>();
  let status: FeedStatus = "idle";
  let attempt: AbortController | null = null;
  let socket: FeedSocket | null = null;
  let backoff = 0;
  let authFailed = false;
  let liveSince: number | null = null;
  let reconnectTimer: unknown = null;
  let stableTimer: unknown = null;
  let heartbeatTimer: unknown = null;
  let pingTimer: unknown = null;
  let offVisibility: (() => void) | null = null;

  function setStatus(next: FeedStatus) {
    if (status === next) return;
    status = next;
    for (const l of [...statusListeners]) {
      try {
        l(next);
      } catch (e) {
        onError(e);
      }
    }
  }
  function deliver(event: ItemsChange) {
    for (const l of [...listeners]) {
      try {
        l(event);
      } catch (e) {
        onError(e);
      }
    }
  }
  const reset = () => deliver({ kind: "reset" });

  function stopTimers() {
    if (stableTimer !== null) timers.clearTimeout(stableTimer);
    if (heartbeatTimer !== null) timers.clearInterval(heartbeatTimer);
    if (pingTimer !== null) timers.clearInterval(pingTimer);
    stableTimer = heartbeatTimer = pingTimer = null;
  }

  /** Closes the socket and ends the current attempt. */
  function teardown() {
    stopTimers();
    if (socket) {
      const s = socket;
      socket = null;
      s.onopen = s.onmessage = s.onerror = s.onclose = null;
      try {
        s.close(1000, "client");
      } catch {
        /* already closed */
      }
    }
    attempt?.abort();
    attempt = null;
    liveSince = null;
  }
  function clearReconnect() {
    if (reconnectTimer !== null) timers.clearTimeout(reconnectTimer);
    reconnectTimer = null;
  }

  function scheduleAfterFailure(error: unknown) {
    teardown();
    setStatus("down");
    const s = statusOf(error);
    if (s === 401) authFailed = true;
    const base = MAX_WAIT_STATUSES.has(s) ? BACKOFF_MAX_MS : Math.min(BACKOFF_MAX_MS, BACKOFF_INITIAL_MS * 2 ** backoff);
    backoff += 1;
    clearReconnect();
    reconnectTimer = timers.setTimeout(() => {
      reconnectTimer = null;
      connect();
    }, base / 2 + random() * (base / 2));
  }

  function fail(own: AbortController, error: unknown) {
    if (attempt !== own) return;
    scheduleAfterFailure(error);
  }

  async function post(url: string, own: AbortController, body?: unknown): Promise<Response> {
    return options.fetch(url, {
      method: "POST",
      cache: "no-store",
      headers: { accept: "application/json", ...(body === undefined ? {} : { "content-type": "application/json" }) },
      signal: own.signal,
      ...(body === undefined ? {} : { body: JSON.stringify(body) }),
    });
  }

  async function heartbeat(own: AbortController, connectionId: string): Promise<boolean> {
    let res: Response;
    try {
      res = await post(options.heartbeatUrl, own, { connectionId });
    } catch (e) {
      fail(own, e instanceof Error ? e : new FeedError("Heartbeat failed"));
      return false;
    }
    if (!res.ok) {
      fail(own, new FeedError(`Heartbeat refused with ${res.status}`, res.status));
      return false;
    }
    return attempt === own;
  }

  async function goLive(own: AbortController, connectionId: string) {
    if (!(await heartbeat(own, connectionId)) || attempt !== own) return;
    setStatus("live");
    authFailed = false;
    liveSince = timers.now();
    stableTimer = timers.setTimeout(() => {
      stableTimer = null;
      backoff = 0;
    }, STABLE_MS);
    heartbeatTimer = timers.setInterval(() => void heartbeat(own, connectionId), options.heartbeatMs ?? HEARTBEAT_MS);
    pingTimer = timers.setInterval(() => {
      if (attempt === own) socket?.send(JSON.stringify({ action: "ping" }));
    }, options.pingMs ?? PING_MS);
    reset();
  }

  function onFrame(own: AbortController, data: unknown) {
    if (typeof data !== "string" || data.length === 0 || data.length > MAX_FRAME) return reset();
    let message: unknown;
    try {
      message = JSON.parse(data);
    } catch (e) {
      onError(e);
      return reset();
    }
    if (typeof message !== "object" || message === null || typeof (message as { type?: unknown }).type !== "string") return reset();
    const m = message as { type: string; connectionId?: unknown; change?: unknown };
    switch (m.type) {
      case "ready":
        if (typeof m.connectionId === "string" && m.connectionId.length > 0) void goLive(own, m.connectionId);
        else reset();
        return;
      case "change":
        return deliver(parseItemsChange(m.change));
      case "denied":
        return fail(own, new FeedError("Socket refused this session", 401));
      case "pong":
        return;
      default:
        return reset();
    }
  }

  async function connect() {
    if (attempt || listeners.size === 0 || !options.target.isVisible()) return;
    const own = new AbortController();
    attempt = own;
    if (status !== "down") setStatus("connecting");
    let url: string;
    let ticket: string;
    try {
      const res = await post(options.ticketUrl, own);
      if (!res.ok) throw new FeedError(`Ticket request failed with ${res.status}`, res.status);
      const reply = (await res.json().catch(() => null)) as { url?: unknown; ticket?: unknown } | null;
      if (typeof reply !== "object" || reply === null || !("url" in reply) || !("ticket" in reply)) throw new FeedError(TICKET_MALFORMED);
      if (!isFeedUrl(reply.url, options.endpoint)) throw new FeedError(TICKET_NO_URL);
      if (typeof reply.ticket !== "string" || !TICKET.test(reply.ticket)) throw new FeedError(TICKET_NO_TICKET);
      url = reply.url;
      ticket = reply.ticket;
    } catch (e) {
      return fail(own, e instanceof Error ? e : new FeedError("Ticket request failed"));
    }
    if (attempt !== own) return;
    let s: FeedSocket;
    try {
      s = openSocket(url);
    } catch (e) {
      return fail(own, e instanceof Error ? e : new FeedError("Socket failed"));
    }
    socket = s;
    s.onopen = () => {
      if (attempt !== own) return s.close(1000, "client");
      s.send(JSON.stringify({ action: "authenticate", ticket }));
    };
    s.onmessage = (event) => {
      if (attempt === own) onFrame(own, event.data);
    };
    s.onerror = (event) => {
      if (attempt !== own) return;
      onError(event instanceof Error ? event : new FeedError("Socket failed"));
      fail(own, event instanceof Error ? event : new FeedError("Socket failed"));
    };
    s.onclose = () => {
      if (attempt !== own) return;
      const since = liveSince;
      if (since !== null && timers.now() - since >= STABLE_MS) {
        teardown();
        backoff = 0;
        setStatus("connecting");
        clearReconnect();
        reconnectTimer = timers.setTimeout(() => {
          reconnectTimer = null;
          connect();
        }, random() * 1_000);
        return;
      }
      fail(own, since !== null ? new FeedError("Socket closed while live") : new FeedError("Socket closed"));
    };
  }

  function closeAll() {
    clearReconnect();
    teardown();
    setStatus("idle");
  }

  return {
    subscribe(listener) {
      listeners.add(listener);
      if (listeners.size === 1) {
        const offChange = options.target.onChange((visible) => {
          if (visible) void connect();
          else closeAll();
        });
        offVisibility = offChange;
        void connect();
      } else if (authFailed && reconnectTimer !== null) {
        clearReconnect();
        backoff = 0;
        teardown();
        void connect();
      }
      return () => {
        if (!listeners.delete(listener) || listeners.size > 0) return;
        offVisibility?.();
        offVisibility = null;
        closeAll();
        backoff = 0;
        authFailed = false;
      };
    },
    getStatus: () => status,
    onStatusChange(listener) {
      statusListeners.add(listener);
      return () => void statusListeners.delete(listener);
    },
  };
}
