// The change feed with fake timers over a scripted fetch and socket, and the
// socket feed against the real fake service with `ws` as the socket.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";
// `ws` ships no type declarations; the test uses it only as a socket constructor.
// @ts-expect-error -- untyped module
import WebSocket from "ws";
import { createFakeService, type FakeService } from "../../../tests/fake-service/service.mjs";
import { createApiClient } from "../api/client";
import type { ItemsChange } from "../store";
import { createCombinedFeed } from "./combined";
import { createPollingFeed } from "./polling";
import { createSocketFeed, isFeedUrl, type FeedSocket, type FeedTarget } from "./socket";

const ENDPOINT = "wss://service.test/api/items/events";
const TICKET = "a".repeat(43);

class ScriptedSocket implements FeedSocket {
  sent: unknown[] = [];
  closed: [number?, string?] | null = null;
  onopen: FeedSocket["onopen"] = null;
  onmessage: FeedSocket["onmessage"] = null;
  onerror: FeedSocket["onerror"] = null;
  onclose: FeedSocket["onclose"] = null;
  constructor(readonly url: string) {}
  send(data: string) {
    this.sent.push(JSON.parse(data));
  }
  close(code?: number, reason?: string) {
    this.closed = [code, reason];
  }
  frame(data: unknown) {
    this.onmessage?.({ data: typeof data === "string" ? data : JSON.stringify(data) });
  }
}

function target(visible = true) {
  const changes = new Set<(v: boolean) => void>();
  const focus = new Set<() => void>();
  const t: FeedTarget & { visible: boolean; show(v: boolean): void; focus(): void } = {
    visible,
    isVisible: () => t.visible,
    onChange: (fn) => (changes.add(fn), () => void changes.delete(fn)),
    onFocus: (fn) => (focus.add(fn), () => void focus.delete(fn)),
    show(v) {
      t.visible = v;
      changes.forEach((f) => f(v));
    },
    focus: () => focus.forEach((f) => f()),
  };
  return t;
}

function scripted(random = 0) {
  const sockets: ScriptedSocket[] = [];
  const ticketAnswers: (Response | Error)[] = [];
  const heartbeatAnswers: Response[] = [];
  const requests: string[] = [];
  const errors: unknown[] = [];
  const delays: number[] = [];
  const tgt = target();
  const fetch = vi.fn(async (url: string) => {
    requests.push(url);
    if (url === "ticket") {
      const next = ticketAnswers.shift() ?? Response.json({ url: ENDPOINT, ticket: TICKET });
      if (next instanceof Error) throw next;
      return next;
    }
    return heartbeatAnswers.shift() ?? Response.json({ ok: true });
  });
  const feed = createSocketFeed({
    ticketUrl: "ticket",
    heartbeatUrl: "heartbeat",
    endpoint: ENDPOINT,
    fetch,
    target: tgt,
    openSocket: (url) => {
      const s = new ScriptedSocket(url);
      sockets.push(s);
      return s;
    },
    random: () => random,
    onError: (e) => errors.push(e),
    timers: {
      setTimeout: (fn, ms) => (delays.push(ms), setTimeout(fn, ms)),
      clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      setInterval: (fn, ms) => setInterval(fn, ms),
      clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
      now: () => Date.now(),
    },
  });
  const events: ItemsChange[] = [];
  return { feed, delays, sockets, ticketAnswers, heartbeatAnswers, requests, errors, tgt, events, listen: () => feed.subscribe((e) => events.push(e)) };
}

const flush = () => vi.advanceTimersByTimeAsync(0);
async function goLive(t: ReturnType<typeof scripted>) {
  await flush();
  const s = t.sockets.at(-1)!;
  s.onopen?.({});
  s.frame({ type: "ready", connectionId: "c1" });
  await flush();
  return s;
}

describe("socket feed", () => {
  beforeEach(() => vi.useFakeTimers({ now: 1_767_225_600_000 }));
  afterEach(() => vi.useRealTimers());

  test("authenticates, goes live after a heartbeat and delivers a reset, then changes", async () => {
    const t = scripted();
    t.listen();
    expect(t.feed.getStatus()).toBe("connecting");
    const s = await goLive(t);
    expect(s.sent).toEqual([{ action: "authenticate", ticket: TICKET }]);
    expect(t.feed.getStatus()).toBe("live");
    s.frame({ type: "change", change: { kind: "upsert", itemIds: ["a"] } });
    expect(t.events).toEqual([{ kind: "reset" }, { kind: "upsert", itemIds: ["a"] }]);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(t.requests.filter((r) => r === "heartbeat").length).toBe(2);
  });

  test.each<[string, string]>([
    ["8,193 characters", JSON.stringify({ type: "pong", pad: "x".repeat(8_193) })],
    ["an empty frame", ""],
    ["not JSON", "{"],
    ["no type", JSON.stringify({ kind: "x" })],
    ["an unknown type", JSON.stringify({ type: "weather" })],
    ["ready without an id", JSON.stringify({ type: "ready" })],
    ["an unparseable change", JSON.stringify({ type: "change", change: { kind: "upsert", itemIds: [] } })],
  ])("%s gives reset and keeps the socket", async (_name, frame) => {
    const t = scripted();
    t.listen();
    const s = await goLive(t);
    t.events.length = 0;
    s.frame(frame);
    expect(t.events).toEqual([{ kind: "reset" }]);
    expect(s.closed).toBeNull();
    expect(t.feed.getStatus()).toBe("live");
  });

  test.each([0, 0.999])("three quick failures wait 500–1,000, 1,000–2,000 and 2,000–4,000 ms; a ticket 503 waits 30,000–60,000 (random %s)", async (r) => {
    const t = scripted(r);
    t.ticketAnswers.push(new TypeError("fetch failed"), new TypeError("fetch failed"), new TypeError("fetch failed"), new Response("", { status: 503 }));
    t.listen();
    await flush();
    expect(t.feed.getStatus()).toBe("down");
    // The first reconnect fires at its delay and not before.
    await vi.advanceTimersByTimeAsync(Math.floor(500 + 500 * r) - 1);
    expect(t.requests.length).toBe(1);
    await vi.advanceTimersByTimeAsync(2);
    expect(t.requests.length).toBe(2);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(t.requests.length).toBe(4);
    expect(t.delays).toEqual([1_000, 2_000, 4_000, 60_000].map((base) => base / 2 + (base / 2) * r));
    expect(t.feed.getStatus()).toBe("down");
  });

  test("denied waits the maximum backoff; a new subscriber cuts the wait", async () => {
    const t = scripted(0);
    t.listen();
    await flush();
    const s = t.sockets[0]!;
    s.onopen?.({});
    s.frame({ type: "denied" });
    expect(t.feed.getStatus()).toBe("down");
    expect(s.closed).toEqual([1000, "client"]);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(t.requests.filter((r) => r === "ticket").length).toBe(1);
    t.listen();
    await flush();
    expect(t.requests.filter((r) => r === "ticket").length).toBe(2);
  });

  test("5 s live and then a clean close reconnects within 1 s with the backoff reset", async () => {
    const t = scripted(0.999);
    t.listen();
    const s = await goLive(t);
    await vi.advanceTimersByTimeAsync(5_000);
    s.onclose?.({ code: 1000, wasClean: true });
    expect(t.feed.getStatus()).toBe("connecting");
    await vi.advanceTimersByTimeAsync(1_000);
    expect(t.sockets.length).toBe(2);
    // The backoff restarted: a failure now waits the first delay.
    const s2 = t.sockets[1]!;
    s2.onclose?.({ code: 1006 });
    const before = t.requests.length;
    await vi.advanceTimersByTimeAsync(1_000);
    expect(t.requests.length).toBe(before + 1);
  });

  test("hiding closes with 1000 client and stops polling; showing connects again", async () => {
    const t = scripted();
    const polls: ItemsChange[] = [];
    const combined = createCombinedFeed(t.feed, createPollingFeed({ target: t.tgt }));
    t.ticketAnswers.push(new TypeError("fetch failed"));
    combined.subscribe((e) => polls.push(e));
    await flush();
    expect(t.feed.getStatus()).toBe("down");
    // While down: a reset every 30 s and on focus.
    t.ticketAnswers.push(...Array(5).fill(new TypeError("fetch failed")));
    await vi.advanceTimersByTimeAsync(30_000);
    const periodic = polls.length;
    expect(periodic).toBeGreaterThanOrEqual(1);
    t.tgt.focus();
    expect(polls.length).toBe(periodic + 1);
    t.tgt.show(false);
    expect(t.feed.getStatus()).toBe("idle");
    const hidden = polls.length;
    await vi.advanceTimersByTimeAsync(120_000);
    expect(polls.length).toBe(hidden);
    t.ticketAnswers.length = 0;
    t.tgt.show(true);
    const s = await goLive(t);
    expect(t.feed.getStatus()).toBe("live");
    t.tgt.show(false);
    expect(s.closed).toEqual([1000, "client"]);
  });

  test("a throwing listener goes to onError and the others still get the event", async () => {
    const t = scripted();
    t.feed.subscribe(() => {
      throw new Error("listener broke");
    });
    t.listen();
    await goLive(t);
    expect(t.events).toEqual([{ kind: "reset" }]);
    expect(t.errors).toContainEqual(new Error("listener broke"));
  });

  test.each([
    ["wss://service.test/api/items/events", true],
    ["wss://service.test/api/items/events?conn=1", true],
    ["ws://service.test/api/items/events", false],
    ["wss://other.test/api/items/events", false],
    ["wss://service.test:8443/api/items/events", false],
    ["wss://service.test/api/items/other", false],
    ["https://service.test/api/items/events", false],
    [42, false],
  ])("ticket URL %j is accepted: %s", async (url, ok) => {
    expect(isFeedUrl(url, ENDPOINT)).toBe(ok);
    const t = scripted();
    t.ticketAnswers.push(Response.json({ url, ticket: TICKET }));
    t.listen();
    await flush();
    expect(t.sockets.length).toBe(ok ? 1 : 0);
    if (!ok) expect(t.feed.getStatus()).toBe("down");
  });
});

describe("socket feed against the fake service", () => {
  let service: FakeService;
  let origin: string;
  let port: number;
  beforeAll(async () => {
    service = createFakeService();
    port = await service.listen(0);
    origin = `http://127.0.0.1:${port}`;
  });
  afterAll(() => service.close());

  test("authenticate, ready, heartbeat, live, and a pushed change is delivered", async () => {
    const control = (path: string, body: unknown) =>
      fetch(`${origin}/__control/${path}`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
    await control("reset", {});
    await control("accounts", { userId: "user-a", email: "a@example.test", token: "t-a" });
    await control("sessions", { token: "t-a2", userId: "user-a" });
    const api = createApiClient({ baseURL: origin, getToken: () => "t-a" });
    const events: ItemsChange[] = [];
    const feed = createSocketFeed({
      ticketUrl: api.url("items/events/ticket"),
      heartbeatUrl: api.url("items/events/heartbeat"),
      endpoint: `ws://127.0.0.1:${port}/api/items/events`,
      fetch: (url, init) => api.fetch(url, init),
      target: target(),
      openSocket: (url) => new WebSocket(url) as unknown as FeedSocket,
      onError: () => undefined,
    });
    const off = feed.subscribe((e) => events.push(e));
    for (let i = 0; i < 200 && feed.getStatus() !== "live"; i++) await new Promise((r) => setTimeout(r, 10));
    expect(feed.getStatus()).toBe("live");
    expect(events).toEqual([{ kind: "reset" }]);
    // Another device of the account pushes a copy.
    const other = createApiClient({ baseURL: origin, getToken: () => "t-a2" });
    await other.post("sync/push", {
      json: { items: [{ id: "V1StGXR8_Z5jdHi6B-myT", rev: "1767225600000-000001-dev", deletedAt: 1, createdAt: 1, updatedAt: 1, derivationKind: null, sourceItemId: null, collectionId: "default", keyVersion: 0, contributorEmail: null, assets: [], envelope: null }], collections: [] },
    });
    for (let i = 0; i < 200 && events.length < 2; i++) await new Promise((r) => setTimeout(r, 10));
    expect(events.length).toBeGreaterThanOrEqual(2);
    type Entry = { route: string; at: number; type?: string | null; issued?: boolean; accepted?: boolean };
    const log = (await (await fetch(`${origin}/__control/log`)).json()) as Entry[];
    expect(log.map((e) => e.route)).toEqual(expect.arrayContaining(["items/events/ticket", "items/events/heartbeat"]));
    // The fake logs the socket's life in order, every frame with the time it was sent.
    const feedLog = log.filter((e) => e.route.startsWith("feed:"));
    expect(feedLog.slice(0, 3).map((e) => [e.route, e.type ?? e.issued ?? null])).toEqual([
      ["feed:upgrade", null],
      ["feed:authenticate", true],
      ["feed:frame", "ready"],
    ]);
    const push = log.find((e) => e.route === "sync/push")!;
    const change = feedLog.find((e) => e.type === "change")!;
    expect(change.at).toBeGreaterThanOrEqual(push.at);
    expect(log.every((e) => typeof e.at === "number")).toBe(true);
    off();
    expect(feed.getStatus()).toBe("idle");
  });

  test("a ticket URL to another host opens no socket", async () => {
    const api = createApiClient({ baseURL: origin, getToken: () => "t-a" });
    const opened: string[] = [];
    const feed = createSocketFeed({
      ticketUrl: api.url("items/events/ticket"),
      heartbeatUrl: api.url("items/events/heartbeat"),
      endpoint: "wss://elsewhere.test/api/items/events",
      fetch: (url, init) => api.fetch(url, init),
      target: target(),
      openSocket: (url) => (opened.push(url), new WebSocket(url) as unknown as FeedSocket),
      onError: () => undefined,
    });
    const statuses: string[] = [];
    feed.onStatusChange((s) => statuses.push(s));
    const off = feed.subscribe(() => undefined);
    for (let i = 0; i < 200 && feed.getStatus() !== "down"; i++) await new Promise((r) => setTimeout(r, 10));
    off();
    expect(statuses).toContain("down");
    expect(opened).toEqual([]);
  });
});
