import { quietTelemetry } from "../../tests/fake-host/unit";
import { describe, expect, it } from "vitest";
import { createDesktopHost } from "../desktop/host";
import type { SessionTokenStorage } from "../api/token-store";
import { createDesktopApp } from "./services";

const memory = (token: string | null): SessionTokenStorage => {
  let t = token;
  return {
    mode: "memory",
    getItem: () => t,
    setItem: (_k, v) => void (t = v),
    removeItem: () => void (t = null),
    settled: async () => undefined,
  };
};
const host = () =>
  createDesktopHost({
    platform: "linux",
    linuxSupport: null,
    development: false,
    downloadPage: "https://example.test/download",
    serviceOrigin: "https://example.test",
    telemetry: quietTelemetry(),
  });

describe("createDesktopApp", () => {
  it("refuses a host that breaks its promises, naming every violation", () => {
    const broken = { ...host(), capabilities: { ...host().capabilities, translucentWindow: true, nativeTextDragOut: true } };
    expect(() =>
      createDesktopApp({ host: broken, serviceOrigin: "https://example.test", version: "0.0.54", tokenStorage: memory(null) }),
    ).toThrow(
      'The desktop host breaks the TandrillHost contract: capability "nativeTextDragOut" is declared but port "clipboard.dragText" is missing; ' +
        'capability "translucentWindow" is declared but port "window.translucency" is missing',
    );
  });

  it("counts the user signed in while the token store holds a token", () => {
    const storage = memory(null);
    const app = createDesktopApp({ host: host(), serviceOrigin: "https://example.test/", version: "0.0.54", tokenStorage: storage });
    expect([app.baseURL, app.isSignedIn()]).toEqual(["https://example.test", false]);
    app.tokens.set("t");
    expect(app.isSignedIn()).toBe(true);
  });
});
