// The analytics client and backend against a real fake service on a free port.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeService, type FakeService } from "../../../tests/fake-service/service.mjs";
import type { FakeRequest } from "../../../tests/fake-service/control.mjs";
import { createAnalyticsClient, type AnalyticsBackend } from "./analytics";
import { createAnalyticsBackend } from "./analytics-backend";
import { CONSENT_KEYS, createConsentStore, type ConsentStore } from "./consent";
import { LAST_VERSION_KEY, startTelemetry } from "./start";
import { EXCLUDED_KEY } from "./usage";

const KEY = "tst_" + "0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";
const GLOBALS = { desktop_version: "0.0.54", desktop_platform: "linux", desktop_auto_update: false };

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
const script = (route: string, answers: unknown[]) =>
  fetch(`${origin}/__control/script`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ route, answers }) });
const routes = async () => (await log()).map((r) => `${r.method} ${r.route}`);

function memoryStorage(initial: Record<string, string> = {}) {
  const map = new Map(Object.entries(initial));
  const reads: string[] = [];
  const writes: string[] = [];
  const storage = {
    get length() {
      return map.size;
    },
    clear: () => map.clear(),
    getItem: (k: string) => {
      reads.push(k);
      return map.get(k) ?? null;
    },
    key: (i: number) => [...map.keys()][i] ?? null,
    removeItem: (k: string) => void map.delete(k),
    setItem: (k: string, v: string) => {
      writes.push(k);
      map.set(k, String(v));
    },
  } satisfies Storage;
  return { storage, reads, writes, map };
}

/** A client over the real backend whose requests go to the fake; each fetch's init is kept. */
function analyticsSetUp(options: { consent?: ConsentStore; key?: string; excluded?: () => boolean } = {}) {
  const consent = options.consent ?? createConsentStore({ storage: null });
  const inits: { url: string; init: RequestInit }[] = [];
  const recording: typeof fetch = (input, init) => {
    inits.push({ url: String(input), init: init ?? {} });
    return fetch(input, init);
  };
  const load = vi.fn(async (): Promise<AnalyticsBackend> =>
    createAnalyticsBackend({ base: `${origin}/t`, projectKey: KEY, allowed: () => consent.isGranted("analytics"), fetch: recording }),
  );
  const client = createAnalyticsClient({
    consent,
    projectKey: options.key ?? KEY,
    globals: GLOBALS,
    excluded: options.excluded ?? (() => false),
    load,
  });
  return { consent, client, load, inits };
}

const granted = () => {
  const consent = createConsentStore({ storage: null });
  consent.set("analytics", "granted");
  return consent;
};

describe("analytics gates", () => {
  const cases: [string, Parameters<typeof analyticsSetUp>[0]][] = [
    ["consent unknown", {}],
    ["an empty key", { consent: granted(), key: "" }],
    ["a 46-character key", { consent: granted(), key: KEY.slice(0, 46) }],
    ["the exclusion flag", { consent: granted(), excluded: () => true }],
  ];
  it.each(cases)("%s: no load and no request", async (_name, options) => {
    const { client, load } = analyticsSetUp(options);
    client.track("item_copied", { outcome: "full" });
    client.trackImmediate("setting_toggled", { setting: "x", enabled: false });
    await new Promise((ok) => setImmediate(ok));
    expect(load).not.toHaveBeenCalled();
    expect(await log()).toEqual([]);
  });
});

describe("analytics events", () => {
  it("looks up the country once, then sends the allowed properties with the identity fields", async () => {
    const { client, inits } = analyticsSetUp({ consent: granted() });
    client.track("item_copied", { outcome: "full", text: "x", path: "/home/a/b" });
    await expect.poll(routes).toEqual(["GET t/country", "POST t/e"]);
    client.track("item_saved_to_file", { outcome: "full" });
    await expect.poll(routes).toEqual(["GET t/country", "POST t/e", "POST t/e"]);
    const sent = (await log())[1]!;
    const body = sent.body as { event: string; uuid: string; timestamp: string; properties: Record<string, unknown> };
    expect(Object.keys(body)).toEqual(["event", "uuid", "timestamp", "properties"]);
    expect(body.event).toBe("item_copied");
    expect(new Date(body.timestamp).toISOString()).toBe(body.timestamp);
    expect(body.properties).toEqual({
      ...GLOBALS,
      outcome: "full",
      country_code: "DE",
      token: KEY,
      distinct_id: body.uuid,
      $process_person_profile: false,
      $geoip_disable: true,
    });
    expect(sent.headers["content-type"]).toBe("text/plain;charset=UTF-8");
    expect(sent.cookie).toBeNull();
    for (const { init } of inits) {
      expect(init.credentials).toBe("omit");
      expect(init.referrerPolicy).toBe("no-referrer");
      expect(init.cache).toBe("no-store");
    }
  });

  it("does not send the package-style \"$\" events", async () => {
    const { client, load } = analyticsSetUp({ consent: granted() });
    client.track("$pageview", { outcome: "x" });
    client.track("marker");
    await expect.poll(async () => (await log()).filter((r) => r.route === "t/e").map((r) => (r.body as { event: string }).event)).toEqual(["marker"]);
    expect(load).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a lower-case code", { body: "de" }],
    ["three letters", { body: "DEU" }],
    ["a late reply", { body: "DE", delay: 3_001 }],
    ["an error", { status: 500 }],
  ])("%s gives no country, and the next event looks up again", async (_name, answer) => {
    await script("t/country", [answer]);
    const { client } = analyticsSetUp({ consent: granted() });
    client.track("first");
    await expect.poll(routes, { timeout: 10_000 }).toEqual(["GET t/country", "POST t/e"]);
    expect(((await log())[1]!.body as { properties: object }).properties).not.toHaveProperty("country_code");
    client.track("second");
    await expect.poll(routes).toEqual(["GET t/country", "POST t/e", "GET t/country", "POST t/e"]);
    expect(((await log())[3]!.body as { properties: { country_code?: string } }).properties.country_code).toBe("DE");
  });

  it("an immediate event goes at once with keep-alive; nothing leaves after consent is withdrawn, and a new grant loads anew", async () => {
    const { consent, client, load, inits } = analyticsSetUp({ consent: granted() });
    // "$" events are never sent, so this only brings the backend up.
    client.track("$warm-up");
    await expect.poll(() => load.mock.results.length).toBe(1);
    await load.mock.results[0]!.value;
    client.trackImmediate("setting_toggled", { setting: "analytics", enabled: false });
    consent.set("analytics", "denied");
    client.track("x");
    client.trackImmediate("y");
    await expect.poll(routes).toContain("POST t/e");
    const events = (await log()).filter((r) => r.route === "t/e");
    expect(events.map((r) => (r.body as { event: string }).event)).toEqual(["setting_toggled"]);
    expect(inits.find((i) => i.url.endsWith("/t/e"))!.init.keepalive).toBe(true);
    consent.set("analytics", "granted");
    client.track("again");
    expect(load).toHaveBeenCalledTimes(2);
    await expect.poll(async () => (await log()).filter((r) => r.route === "t/e").length).toBe(2);
  });

  it("stopping the backend aborts the lookup and drops the events that wait for it", async () => {
    await script("t/country", [{ hold: true }]);
    let allowed = true;
    const backend = createAnalyticsBackend({ base: `${origin}/t`, projectKey: KEY, allowed: () => allowed });
    const waiting = backend.capture("held", {});
    await expect.poll(routes).toEqual(["GET t/country"]);
    backend.stop();
    await waiting;
    backend.captureImmediate("after stop", {});
    allowed = false;
    await backend.capture("not allowed", {});
    expect(await routes()).toEqual(["GET t/country"]);
  });
});

describe("version change", () => {
  const settings = (serviceOrigin: string) => ({
    serviceOrigin,
    analyticsKey: KEY,
    errorReportingEndpoint: "disabled",
    version: "0.0.54",
    platform: "linux",
    development: false,
    autoUpdate: false,
  });

  it("without analytics consent the last version is neither read nor written", () => {
    const { storage, reads, writes } = memoryStorage({ [LAST_VERSION_KEY]: "0.0.53" });
    startTelemetry(settings(origin), { storage, consent: createConsentStore({ storage }) });
    expect(reads).not.toContain(LAST_VERSION_KEY);
    expect(writes).not.toContain(LAST_VERSION_KEY);
  });

  it("with consent a changed version is reported and the build version stored", async () => {
    const { storage, map } = memoryStorage({ [LAST_VERSION_KEY]: "0.0.53", [CONSENT_KEYS.analytics]: '"granted"' });
    startTelemetry(settings(origin), { storage, consent: createConsentStore({ storage }) });
    expect(map.get(LAST_VERSION_KEY)).toBe("0.0.54");
    await expect.poll(async () => (await log()).find((r) => r.route === "t/e")?.body).toMatchObject({
      event: "desktop_update_completed",
      properties: { previous_version: "0.0.53" },
    });
  });

  it("the exclusion flag keeps analytics off even with consent", async () => {
    const { storage } = memoryStorage({ [LAST_VERSION_KEY]: "0.0.53", [CONSENT_KEYS.analytics]: '"granted"', [EXCLUDED_KEY]: "true" });
    const loadAnalytics = vi.fn();
    startTelemetry(settings(origin), { storage, consent: createConsentStore({ storage }), loadAnalytics });
    expect(loadAnalytics).not.toHaveBeenCalled();
  });
});
