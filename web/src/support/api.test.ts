// The feedback requests against a real fake service on a free port.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { createFakeService, type FakeService } from "../../../tests/fake-service/service.mjs";
import type { FakeRequest } from "../../../tests/fake-service/control.mjs";
import { createApiClient } from "../api/client";
import { createSupportApi, FEEDBACK_TIMEOUT_MS, INVALID_UPDATE_STATUS } from "./api";
import { noticeUpdateCheck } from "../updates/notice";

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
    version: "0.0.54",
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

describe("the update status", () => {
  it("asks for this build on linux and answers null when it is current", async () => {
    await expect(setUp().api.getUpdate()).resolves.toBeNull();
    const [request] = await log();
    expect(request!.method).toBe("GET");
    expect(request!.url).toBe("/api/desktop/update-status?version=0.0.54&platform=linux");
  });

  it.each<[string, unknown, unknown]>([
    ["a newer version", { updateAvailable: true, latestVersion: "0.0.55" }, { version: "0.0.55" }],
    ["no update, whatever the version", { updateAvailable: false }, null],
    ["a version of 64 characters", { updateAvailable: true, latestVersion: "9".repeat(64) }, { version: "9".repeat(64) }],
    ["a version of 65 characters", { updateAvailable: true, latestVersion: "9".repeat(65) }, INVALID_UPDATE_STATUS],
    ["an empty version", { updateAvailable: true, latestVersion: "" }, INVALID_UPDATE_STATUS],
    ["a numeric version", { updateAvailable: true, latestVersion: 55 }, INVALID_UPDATE_STATUS],
    ["a text flag", { updateAvailable: "true", latestVersion: "0.0.55" }, INVALID_UPDATE_STATUS],
    ["an array", [], INVALID_UPDATE_STATUS],
  ])("reads %s", async (_, body, expected) => {
    await control("script", { route: "desktop/update-status", answers: [{ body }] });
    const answer = setUp().api.getUpdate();
    if (typeof expected === "string") await expect(answer).rejects.toThrow(expected);
    else await expect(answer).resolves.toEqual(expected);
  });

  it("gives the history window an available update that is never required", async () => {
    await control("script", { route: "desktop/update-status", answers: [{ body: { updateAvailable: true, latestVersion: "0.0.55" } }] });
    const check = noticeUpdateCheck(setUp().api);
    await expect(check()).resolves.toEqual({ required: false, message: null });
    await expect(check()).resolves.toBeNull();
  });
});
