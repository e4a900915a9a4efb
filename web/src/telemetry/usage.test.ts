// The usage ping against a real fake service: its body, its one retry and the
// rules that leave it out.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { createFakeService, type FakeService } from "../../../tests/fake-service/service.mjs";
import type { FakeRequest } from "../../../tests/fake-service/control.mjs";
import { createUsagePing, EXCLUDED_KEY, FIRST_LAUNCH_KEY, USAGE_RETRY_MS, USAGE_TIMEOUT_MS } from "./usage";

const URL_ = "https://service.test/t/usage";

let service: FakeService;
let origin: string;
beforeAll(async () => {
  service = createFakeService();
  origin = `http://127.0.0.1:${await service.listen(0)}`;
});
afterAll(() => service.close());
beforeEach(async () => {
  await fetch(`${origin}/__control/reset`, { method: "POST" });
});

const log = async (): Promise<FakeRequest[]> => (await fetch(`${origin}/__control/log`)).json();
const pings = async () => (await log()).filter((r) => r.route === "t/usage");
const script = (answers: unknown[]) =>
  fetch(`${origin}/__control/script`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ route: "t/usage", answers }),
  });

function memoryStorage(initial: Record<string, string> = {}): Storage & { map: Map<string, string> } {
  const map = new Map(Object.entries(initial));
  return {
    map,
    get length() {
      return map.size;
    },
    clear: () => map.clear(),
    getItem: (k) => map.get(k) ?? null,
    key: (i) => [...map.keys()][i] ?? null,
    removeItem: (k) => void map.delete(k),
    setItem: (k, v) => void map.set(k, String(v)),
  };
}

/** The ping with the service test URL sent to the fake's route, hand-run timers and a switchable online state. */
function setUp(options: { storage?: Storage; online?: boolean; url?: string; development?: boolean } = {}) {
  const storage = options.storage ?? memoryStorage();
  const timers: { fn: () => void; ms: number; cleared: boolean }[] = [];
  const inits: RequestInit[] = [];
  let onlineHandler: (() => void) | null = null;
  const state = { online: options.online ?? true };
  const ping = createUsagePing({
    url: options.url ?? URL_,
    development: options.development ?? false,
    platform: "linux",
    version: "0.0.54",
    environment: {
      storage,
      fetch: (input, init) => {
        inits.push(init ?? {});
        // Offline, a request fails without reaching the service.
        if (!state.online) return Promise.reject(new TypeError("Failed to fetch"));
        return fetch(String(input).replace("https://service.test", origin), init);
      },
      setTimeout: (fn, ms) => timers.push({ fn, ms, cleared: false }) - 1,
      clearTimeout: (handle) => {
        const t = timers[handle as number];
        if (t) t.cleared = true;
      },
      online: () => state.online,
      onceOnline: (fn) => {
        onlineHandler = fn;
      },
    },
  });
  const retries = () => timers.filter((t) => t.ms === USAGE_RETRY_MS && !t.cleared);
  const runRetry = () => {
    const [retry] = retries();
    retry!.cleared = true;
    retry!.fn();
  };
  return { ping, storage, timers, inits, retries, runRetry, state, goOnline: () => onlineHandler?.(), waitsForOnline: () => onlineHandler !== null };
}

const settle = async (inits: RequestInit[], n: number) => {
  await expect.poll(async () => (await pings()).length).toBe(n);
  // The ping decides on a retry once its fetch has settled; the abort timer's clearing shows that.
  await expect.poll(() => inits.length).toBe(n);
};

describe("usage ping", () => {
  it("a fresh profile sends App Opened with its first launch; after a 204 later starts send five fields", async () => {
    const storage = memoryStorage();
    const first = setUp({ storage });
    first.ping!.track("App Opened");
    await expect.poll(() => storage.map.get(FIRST_LAUNCH_KEY)).toBe("sent");
    const [sent] = await pings();
    const body = sent!.body as Record<string, unknown>;
    expect(Object.keys(body).sort()).toEqual(["at", "event", "first_launch", "id", "platform", "version"]);
    expect(body).toMatchObject({ event: "App Opened", platform: "linux", version: "0.0.54" });
    expect(Number.isSafeInteger(body.at)).toBe(true);
    const launch = body.first_launch as { id: string; at: number };
    expect(typeof launch.id).toBe("string");
    expect(launch.id).not.toBe(body.id);
    expect(sent!.headers["content-type"]).toBe("application/json");
    expect(first.inits[0]).toMatchObject({ method: "POST", keepalive: true, redirect: "error", credentials: "omit" });
    expect(first.timers.find((t) => t.ms === USAGE_TIMEOUT_MS)?.cleared).toBe(true);

    setUp({ storage }).ping!.track("App Opened");
    await expect.poll(async () => (await pings()).length).toBe(2);
    expect(Object.keys((await pings())[1]!.body as object).sort()).toEqual(["at", "event", "id", "platform", "version"]);
  });

  it("reuses a stored first launch until it is acknowledged", async () => {
    const storage = memoryStorage({ [FIRST_LAUNCH_KEY]: JSON.stringify({ id: "launch-1", at: 1_700_000_000_000 }) });
    await script([{ status: 400 }]);
    const { ping, inits } = setUp({ storage });
    ping!.track("App Opened");
    await settle(inits, 1);
    expect(((await pings())[0]!.body as { first_launch: unknown }).first_launch).toEqual({ id: "launch-1", at: 1_700_000_000_000 });
    expect(storage.map.get(FIRST_LAUNCH_KEY)).toContain("launch-1");
  });

  it("a 503 is retried once after 2,000 ms; a second 503 is not", async () => {
    await script([{ status: 503 }, { status: 503 }]);
    const { ping, inits, retries, runRetry } = setUp();
    ping!.track("continued_without_account");
    await settle(inits, 1);
    await expect.poll(() => retries().length).toBe(1);
    runRetry();
    await settle(inits, 2);
    expect(retries()).toHaveLength(0);
    const [a, b] = await pings();
    expect(b!.raw).toBe(a!.raw);
  });

  it("a 400 gives no further attempt", async () => {
    await script([{ status: 400 }]);
    const { ping, inits, retries, timers } = setUp();
    ping!.track("App Opened");
    await settle(inits, 1);
    await expect.poll(() => timers.every((t) => t.cleared)).toBe(true);
    expect(retries()).toHaveLength(0);
  });

  it("a redirect counts as no response and is retried", async () => {
    await script([{ status: 302, headers: { Location: "/elsewhere" } }]);
    const { ping, inits, retries, runRetry, storage } = setUp();
    ping!.track("App Opened");
    await settle(inits, 1);
    await expect.poll(() => retries().length).toBe(1);
    runRetry();
    await expect.poll(() => (storage as ReturnType<typeof memoryStorage>).map.get(FIRST_LAUNCH_KEY)).toBe("sent");
  });

  it("offline with no response, the retry waits for the online event", async () => {
    const { ping, retries, state, goOnline, waitsForOnline } = setUp({ online: false });
    ping!.track("App Opened");
    await expect.poll(waitsForOnline).toBe(true);
    expect(retries()).toHaveLength(0);
    expect(await pings()).toHaveLength(0);
    state.online = true;
    goOnline();
    await expect.poll(async () => (await pings()).length).toBe(1);
  });

  it("the flag set after creation stops the send", async () => {
    const storage = memoryStorage();
    const { ping, inits } = setUp({ storage });
    storage.setItem(EXCLUDED_KEY, "true");
    ping!.track("App Opened");
    ping!.track("continued_without_account");
    expect(inits).toHaveLength(0);
  });

  it.each([
    ["http", { url: "http://service.test/t/usage" }],
    ["localhost", { url: "https://localhost/t/usage" }],
    ["127.0.0.1", { url: "https://127.0.0.1:8443/t/usage" }],
    ["[::1]", { url: "https://[::1]/t/usage" }],
    ["a development build", { development: true }],
    ["the exclusion flag", { storage: memoryStorage({ [EXCLUDED_KEY]: "true" }) }],
  ])("%s leaves the ping absent", (_name, options) => {
    expect(setUp(options).ping).toBeUndefined();
  });

  it("only the text \"true\" excludes", () => {
    expect(setUp({ storage: memoryStorage({ [EXCLUDED_KEY]: "yes" }) }).ping).toBeDefined();
  });
});
