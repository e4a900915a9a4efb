// The desktop wiring with sync: the app services over the fake host (its item
// model answers the sync commands) and the fake service on a free port. Once
// a token and the account key are stored, the account's engine pushes the
// local copies, and a copy another device pushed arrives here.
import { afterAll, beforeAll, beforeEach, describe, expect, test } from "vitest";
import { createFakeService, type FakeService } from "../../../tests/fake-service/service.mjs";
import { IPC_BASE, quietTelemetry, useFakeDesktopWithFiles } from "../../tests/fake-host/unit";
import type { SessionTokenStorage } from "../api/token-store";
import { DesktopLocalAssets } from "../assets/local";
import { createDesktopHost } from "../desktop/host";
import type { FeedTarget } from "../feed";
import { createDesktopApp, type SyncEnvironment } from "./services";

const realFetch = globalThis.fetch;
let service: FakeService;
let origin: string;
let port: number;
beforeAll(async () => {
  service = createFakeService();
  port = await service.listen(0);
  origin = `http://127.0.0.1:${port}`;
});
afterAll(() => service.close());

const fake = useFakeDesktopWithFiles();
beforeEach(async () => {
  // Commands go to the fake host; everything else to the fake service.
  const ipc = globalThis.fetch;
  globalThis.fetch = ((input: RequestInfo | URL, init?: RequestInit) =>
    String(input).startsWith(IPC_BASE) ? ipc(input, init) : realFetch(input, init)) as typeof fetch;
  await control("POST", "reset", {});
});

async function control<T = unknown>(method: string, path: string, body?: unknown): Promise<T> {
  const res = await realFetch(`${origin}/__control/${path}`, {
    method,
    headers: { "Content-Type": "application/json" },
    ...(body === undefined ? {} : { body: JSON.stringify(body) }),
  });
  if (!res.ok) throw new Error(`${path}: ${res.status} ${await res.text()}`);
  return (await res.json()) as T;
}

const memory = (token: string | null): SessionTokenStorage => {
  let t = token;
  return { mode: "memory", getItem: () => t, setItem: (_k, v) => void (t = v), removeItem: () => void (t = null), settled: async () => undefined };
};

/** A page that stays hidden: no socket, no polling, so only the engine's own triggers run. */
const hidden: FeedTarget = { isVisible: () => false, onChange: () => () => undefined, onFocus: () => () => undefined };

const environment: SyncEnvironment = {
  scheduler: { setTimer: (fn, ms) => setTimeout(fn, ms), clearTimer: (h) => clearTimeout(h as never), now: () => Date.now(), random: () => 0 },
  signals: { onOnline: () => () => undefined, onVisible: () => () => undefined },
};

async function signedInApp(userId: string, token: string) {
  const account = await control<{ accountKey: string }>("POST", "accounts", { userId, email: `${userId}@example.test`, token });
  fake.current.script("get_account_key", { value: JSON.stringify({ userId, ak: account.accountKey }) });
  const host = createDesktopHost({
    platform: "linux",
    linuxSupport: null,
    development: false,
    downloadPage: `${origin}/download`,
    serviceOrigin: origin,
    telemetry: quietTelemetry(),
    localAssets: new DesktopLocalAssets(),
  });
  return createDesktopApp({
    host,
    serviceOrigin: origin,
    version: "0.0.54",
    tokenStorage: memory(token),
    sync: { changeFeedUrl: `ws://127.0.0.1:${port}/api/items/events`, buckets: "tandrill-test", region: "us-east-1", storageDomain: "storage.test", feedTarget: hidden },
    environment,
  });
}

type Logged = { method: string; route: string; body: { items?: { id: string }[] } | null };
const pushedIds = async () =>
  (await control<Logged[]>("GET", "log")).filter((e) => e.route === "sync/push").flatMap((e) => (e.body?.items ?? []).map((i) => i.id));

const COPY = "V1StGXR8_Z5jdHi6B-myT";

describe("the desktop app with sync", () => {
  test("without a sync setting there is no engine", () => {
    const host = createDesktopHost({ platform: "linux", linuxSupport: null, development: false, downloadPage: "x", serviceOrigin: origin, telemetry: quietTelemetry() });
    const app = createDesktopApp({ host, serviceOrigin: origin, version: "0.0.54", tokenStorage: memory("t") });
    expect(app.syncEngineFor("user-a")).toBeNull();
  });

  test("a local copy is pushed once the engine of the signed-in account starts, and the bookkeeping follows", async () => {
    const app = await signedInApp("user-a", "t-a");
    await app.items.store.createItem({ id: COPY, text: "hello from here", contentType: "text" } as never);
    const engine = app.syncEngineFor("user-a")!;
    expect(engine).not.toBeNull();
    await engine.start();
    await expect.poll(pushedIds, { timeout: 10_000 }).toContain(COPY);
    await expect.poll(() => engine.status.state, { timeout: 10_000 }).toBe("idle");
    expect(fake.current.items.syncState.get("boundUserId")).toBe("user-a");
    expect(fake.current.items.syncState.get("pushWatermark")).toBe(fake.current.items.revOf(COPY));
    await engine.stopAndWait();
  });

  test("a copy pushed by another device of the account is pulled into the local history", async () => {
    const a = await signedInApp("user-a", "t-a");
    await a.items.store.createItem({ id: COPY, text: "made elsewhere", contentType: "text" } as never);
    const first = a.syncEngineFor("user-a")!;
    await first.start();
    await expect.poll(pushedIds, { timeout: 10_000 }).toContain(COPY);
    await first.stopAndWait();

    // A second device: a fresh local history, the same account.
    fake.current.items.resetSync(false);
    fake.current.items.deviceId = "fake-device-b";
    expect(fake.current.items.get(COPY)).toBeUndefined();
    const pushes = (await pushedIds()).length;
    await control("POST", "sessions", { token: "t-b", userId: "user-a" });
    const b = createDesktopApp({
      host: a.host,
      serviceOrigin: origin,
      version: "0.0.54",
      tokenStorage: memory("t-b"),
      sync: { changeFeedUrl: `ws://127.0.0.1:${port}/api/items/events`, buckets: "tandrill-test", region: "us-east-1", storageDomain: "storage.test", feedTarget: hidden },
      environment,
    });
    const second = b.syncEngineFor("user-a")!;
    await second.start();
    await expect.poll(() => fake.current.items.get(COPY)?.text, { timeout: 10_000 }).toBe("made elsewhere");
    await expect.poll(() => second.status.state, { timeout: 10_000 }).toBe("idle");
    // The pulled copy keeps the other device's revision, so it does not go out again.
    expect(fake.current.items.revOf(COPY)?.endsWith("-fake-device")).toBe(true);
    expect((await pushedIds()).length).toBe(pushes);
    await second.stopAndWait();
  });
});
