// The telemetry composition at start: which services exist for which build,
// and what the first start sends.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { createFakeService, type FakeService } from "../../../tests/fake-service/service.mjs";
import type { FakeRequest } from "../../../tests/fake-service/control.mjs";
import { createConsentStore } from "./consent";
import { startTelemetry, type TelemetrySettings } from "./start";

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

const settings = (over: Partial<TelemetrySettings> = {}): TelemetrySettings => ({
  serviceOrigin: "https://service.test",
  analyticsKey: "",
  errorReportingEndpoint: "disabled",
  version: "0.0.54",
  platform: "linux",
  development: false,
  autoUpdate: false,
  ...over,
});
// The service's test origin stands in for the https one.
const toFake: typeof fetch = (input, init) => fetch(String(input).replace("https://service.test", origin), init);

describe("startTelemetry", () => {
  it("an https service gets the usage ping and App Opened at once, whatever the consent", async () => {
    const consent = createConsentStore({ storage: null });
    consent.set("analytics", "denied");
    const telemetry = startTelemetry(settings(), { storage: null, consent, fetch: toFake });
    expect(telemetry.usage).toBeDefined();
    expect(telemetry.consent).toBe(consent);
    await expect.poll(async () => (await log()).map((r) => `${r.method} ${r.route} ${(r.body as { event?: string }).event}`)).toEqual([
      "POST t/usage App Opened",
    ]);
  });

  it.each([
    ["an http service", settings({ serviceOrigin: "http://service.test" })],
    ["a development build", settings({ development: true })],
  ])("%s has no usage ping", (_name, s) => {
    const telemetry = startTelemetry(s, { storage: null, fetch: toFake });
    expect("usage" in telemetry).toBe(false);
  });

  it("installs the global handlers on the window it is given", () => {
    const added: string[] = [];
    const target = { addEventListener: (type: string) => void added.push(type), removeEventListener: () => undefined };
    startTelemetry(settings({ serviceOrigin: "http://service.test" }), { storage: null, window: target as never });
    expect(added).toEqual(["error", "unhandledrejection"]);
  });
});
