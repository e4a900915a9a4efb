// The feedback requests against a real fake service on a free port.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { createFakeService, type FakeService } from "../../../tests/fake-service/service.mjs";
import type { FakeRequest } from "../../../tests/fake-service/control.mjs";
import { createApiClient } from "../api/client";
import { createSupportApi, FEEDBACK_TIMEOUT_MS } from "./api";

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
const control = (path: string, body: unknown) =>
  fetch(`${origin}/__control/${path}`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });

function setUp(token: string | null = null) {
  const timers: { fn: () => void; ms: number }[] = [];
  const http = createApiClient({ baseURL: origin, getToken: () => token, clientInfo: { kind: "desktop", version: "0.0.54" } });
  const api = createSupportApi({
    http,
    os: "linux",
    setTimeout: (fn, ms) => timers.push({ fn, ms }),
    clearTimeout: () => undefined,
  });
  return { api, timers };
}

describe("support api", () => {
  it("posts exactly {description, os}, untrimmed, with the client header and no token when signed out", async () => {
    const { api } = setUp();
    await api.createBugReport({ description: "  crash on paste" });
    await api.createFeatureRequest({ description: "dark tray icon" });
    const [bug, feature] = await log();
    expect([bug!.route, feature!.route]).toEqual(["bug-report", "feature-request"]);
    expect(bug!.raw).toBe(JSON.stringify({ description: "  crash on paste", os: "linux" }));
    expect(bug!.authorization).toBeNull();
    expect(bug!.headers["x-tandrill-client"]).toBe("desktop/0.0.54");
  });

  it("signed in, the bearer token goes along; an unknown token is refused", async () => {
    await control("sessions", { token: "s-1", userId: "u1" });
    await setUp("s-1").api.createBugReport({ description: "x" });
    expect((await log())[0]!.authorization).toBe("Bearer s-1");
    await expect(setUp("forged").api.createBugReport({ description: "x" })).rejects.toMatchObject({ status: 401 });
  });

  it("a reply that never comes fails after 30,000 ms", async () => {
    await control("script", { route: "bug-report", answers: [{ hold: true }] });
    const { api, timers } = setUp();
    const sent = api.createBugReport({ description: "held" });
    await expect.poll(async () => (await log()).length).toBe(1);
    expect(timers.map((t) => t.ms)).toEqual([FEEDBACK_TIMEOUT_MS]);
    timers[0]!.fn();
    await expect(sent).rejects.toThrow();
  });
});
