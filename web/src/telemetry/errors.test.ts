// The error client and backend against a real fake service on a free port.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeService, type FakeService } from "../../../tests/fake-service/service.mjs";
import type { FakeRequest } from "../../../tests/fake-service/control.mjs";
import { createConsentStore } from "./consent";
import { createErrorBackend, parseStack, REPORTING_DISABLED } from "./error-backend";
import { createErrorClient, isValidEndpoint, parseEndpoint, type Endpoint, type ErrorBackend } from "./errors";

let service: FakeService;
let port: number;
let origin: string;
beforeAll(async () => {
  service = createFakeService();
  port = await service.listen(0);
  origin = `http://127.0.0.1:${port}`;
});
afterAll(() => service.close());
beforeEach(async () => {
  await fetch(`${origin}/__control/reset`, { method: "POST" });
});

const log = async (): Promise<FakeRequest[]> => (await fetch(`${origin}/__control/log`)).json();
interface Envelope {
  header: { event_id: string; sent_at: string };
  item: { type: string };
  event: Record<string, unknown> & {
    exception: { values: { type: string; value: string; stacktrace: { frames: { filename: string; function: string }[] } }[] };
  };
}
const envelopes = async () => (await log()).filter((r) => /^\d+\/envelope\/$/.test(r.route));

function setUp(options: { endpoint?: string; granted?: boolean } = {}) {
  const consent = createConsentStore({ storage: null });
  if (options.granted ?? true) consent.set("errorReporting", "granted");
  const inits: RequestInit[] = [];
  const recording: typeof fetch = (input, init) => {
    inits.push(init ?? {});
    return fetch(input, init);
  };
  const load = vi.fn(
    async (endpoint: Endpoint): Promise<ErrorBackend> =>
      createErrorBackend({ endpoint, release: "0.0.54", environment: "production", allowed: () => consent.isGranted("errorReporting"), fetch: recording }),
  );
  const client = createErrorClient({ consent, endpoint: options.endpoint ?? `http://testkey@127.0.0.1:${port}/42`, load });
  return { consent, client, load, inits };
}

describe("endpoint", () => {
  it.each([
    ["https://k@h.example/1", true],
    ["http://testkey@localhost:3002/42", true],
    ["https://k@h.example/a/77", true],
    ["https://h.example/1", false],
    ["ftp://k@h.example/1", false],
    ["https://k@h.example/abc", false],
    ["https://k@h.example/", false],
    ["disabled", false],
    ["", false],
  ])("%j valid: %s", (text, valid) => {
    expect(isValidEndpoint(text)).toBe(valid);
  });

  it("splits into the envelope root, project and key", () => {
    expect(parseEndpoint("https://k@h.example:8443/a/77")).toEqual({ key: "k", root: "https://h.example:8443/a", project: "77" });
  });
});

describe("error reports", () => {
  it("sends one scrubbed envelope with the release, environment and frames", async () => {
    const { client, inits } = setUp();
    const error = new Error('Failed to read "/home/ana/secret.txt" for ana@example.com');
    error.stack = [
      "Error: Failed to read",
      "readCopy@tandrill://localhost/assets/main-1a2b3c4d.js:1:2345",
      "@asset://localhost/%2Fhome%2Fana%2Fx.js:3:4",
      "    at load (https://cdn.test/app.js?sig=abc:10:20)",
      "    at /home/ana/tool.js:5:6",
      "not a frame",
    ].join("\n");
    client.capture(error, { level: "warning", tags: { where: "/home/ana/x/y" }, extra: { n: 1, item: { text: "secret" } } });
    await expect.poll(envelopes).toHaveLength(1);
    const [sent] = await envelopes();
    expect(sent!.url).toBe("/api/42/envelope/?sentry_key=testkey&sentry_version=7");
    expect(sent!.headers["content-type"]).toBe("text/plain;charset=UTF-8");
    expect(sent!.raw.split("\n")).toHaveLength(3);
    const { header, item, event } = sent!.body as Envelope;
    expect(item).toEqual({ type: "event" });
    expect(header.event_id).toMatch(/^[0-9a-f]{32}$/);
    expect(event).toMatchObject({
      event_id: header.event_id,
      platform: "javascript",
      level: "warning",
      release: "0.0.54",
      environment: "production",
      tags: { where: "[path]" },
      extra: { n: 1 },
    });
    expect(typeof event.timestamp).toBe("number");
    expect(event).not.toHaveProperty("user");
    const [value] = event.exception.values;
    expect(value!.type).toBe("Error");
    expect(value!.value).toBe('Failed to read "[text]" for [email]');
    expect(value!.stacktrace.frames.map((f) => f.filename)).toEqual([
      "[path]",
      "https://cdn.test/app.js",
      "[path]",
      "tandrill://localhost/assets/main-1a2b3c4d.js",
    ]);
    expect(sent!.raw).not.toMatch(/ana|secret/);
    expect(inits[0]).toMatchObject({ credentials: "omit", referrerPolicy: "no-referrer", keepalive: false });
    expect(inits[0]!.signal).toBeInstanceOf(AbortSignal);
  });

  it.each([
    ["without consent", { granted: false }],
    ["with the disabled endpoint", { endpoint: "disabled" }],
  ])("%s nothing loads and nothing is sent", async (_name, options) => {
    const { client, load } = setUp(options);
    client.setUser("u1");
    client.capture(new Error("x"));
    await new Promise((ok) => setImmediate(ok));
    expect(load).not.toHaveBeenCalled();
    expect(await log()).toEqual([]);
  });

  it("a user set before the grant comes with the first report after it", async () => {
    const { consent, client } = setUp({ granted: false });
    client.setUser("u1");
    consent.set("errorReporting", "granted");
    client.capture(new Error("after grant"));
    await expect.poll(envelopes).toHaveLength(1);
    expect(((await envelopes())[0]!.body as Envelope).event.user).toEqual({ id: "u1" });
    // Withdrawn and granted again: the fresh backend hears the user again.
    consent.set("errorReporting", "denied");
    consent.set("errorReporting", "granted");
    client.capture(new Error("second"));
    await expect.poll(envelopes).toHaveLength(2);
    expect(((await envelopes())[1]!.body as Envelope).event.user).toEqual({ id: "u1" });
  });

  it("the global handlers: once, fatal for errors, error for rejections; the remover removes both", async () => {
    const { client } = setUp();
    const target = new EventTarget() as unknown as Window;
    const remove = client.installGlobalHandlers(target);
    const again = client.installGlobalHandlers(target);
    again();
    target.dispatchEvent(Object.assign(new Event("error"), { error: new Error("thrown"), message: "thrown" }));
    target.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason: { text: "a copy's content" } }));
    await expect.poll(envelopes).toHaveLength(2);
    const events = (await envelopes()).map((r) => (r.body as Envelope).event);
    expect(events.map((e) => [e.level, e.exception.values[0]!.value])).toEqual([
      ["fatal", "thrown"],
      ["error", "Non-error rejection: object"],
    ]);
    expect(JSON.stringify(await log())).not.toContain("a copy's content");
    remove();
    target.dispatchEvent(Object.assign(new Event("error"), { error: new Error("after removal") }));
    target.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason: new Error("after removal") }));
    client.capture(new Error("marker"));
    await expect.poll(envelopes).toHaveLength(3);
    expect(((await envelopes())[2]!.body as Envelope).event.exception.values[0]!.value).toBe("marker");
  });

  it("the transport refuses once stopped, and stop aborts requests in flight", async () => {
    await fetch(`${origin}/__control/script`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ route: "envelope", answers: [{ hold: true }] }),
    });
    const fetched: Promise<Response>[] = [];
    const backend = createErrorBackend({
      endpoint: parseEndpoint(`http://k@127.0.0.1:${port}/42`)!,
      release: "0.0.54",
      environment: "production",
      allowed: () => true,
      fetch: (input, init) => {
        const p = fetch(input, init);
        fetched.push(p);
        return p;
      },
    });
    const first = backend.capture(new Error("held"), {});
    await expect.poll(envelopes).toHaveLength(1);
    backend.stop();
    await first;
    await expect(fetched[0]).rejects.toThrow();
    await backend.capture(new Error("after stop"), {});
    expect(fetched).toHaveLength(1);
    expect(REPORTING_DISABLED).toBe("Error reporting is disabled");
  });
});

describe("stack frames", () => {
  it("reads both stack forms and keeps at most 50 frames", () => {
    const long = Array.from({ length: 60 }, (_, i) => `f${i}@tandrill://localhost/assets/a.js:${i + 1}:1`).join("\n");
    const frames = parseStack(long);
    expect(frames).toHaveLength(50);
    expect(frames[49]).toEqual({ function: "f0", filename: "tandrill://localhost/assets/a.js", lineno: 1, colno: 1 });
    expect(parseStack("TypeError: x\n    at Object.run (tandrill://localhost/assets/b.js:2:3)\n    at tandrill://localhost/assets/c.js:4:5")).toEqual([
      { function: "?", filename: "tandrill://localhost/assets/c.js", lineno: 4, colno: 5 },
      { function: "Object.run", filename: "tandrill://localhost/assets/b.js", lineno: 2, colno: 3 },
    ]);
  });
});
