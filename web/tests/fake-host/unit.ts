// The fake desktop host for unit tests: the shell's document-start global and
// a stubbed fetch on the same endpoint the browser tests use.
import { afterEach, beforeEach, expect } from "vitest";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { FakeDesktopCore, freshDesktop, type FreshDesktop } from "./core";
import { FakeFiles } from "./files";
import type { TelemetryPorts } from "../../src/desktop/host";
import { createConsentStore, type ConsentStore } from "../../src/telemetry/consent";

export const IPC_BASE = "http://ipc.localhost/";

export class UnitFakeDesktop extends FakeDesktopCore {
  private readonly callbacks = new Map<number, (payload: unknown) => void>();
  private nextCallback = 1;

  constructor(preset: FreshDesktop = freshDesktop()) {
    super(preset, (callback, payload) => this.callbacks.get(callback)?.(payload));
  }

  install(): this {
    const self = this;
    globalThis.__TANDRILL_SHELL__ = Object.freeze({
      label: self.label,
      get platform() {
        return self.platform;
      },
      ipc: IPC_BASE,
      asset: "asset://localhost/",
      callbacks: {
        register: (fn: (payload: unknown) => void) => {
          const id = this.nextCallback++;
          this.callbacks.set(id, fn);
          return id;
        },
        unregister: (id: number) => void this.callbacks.delete(id),
      },
      dispatch: (id: number, payload: unknown) => this.callbacks.get(id)?.(payload),
    });
    globalThis.fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
      const url = String(input);
      if (!url.startsWith(IPC_BASE)) throw new TypeError(`unexpected fetch of ${url}`);
      const cmd = decodeURIComponent(url.slice(IPC_BASE.length));
      const headers = new Headers(init?.headers);
      let args: Record<string, unknown>;
      let bytes = new Uint8Array();
      if (headers.get("Content-Type") === "application/octet-stream") {
        bytes = new Uint8Array(await new Response(init?.body ?? null).arrayBuffer());
        args = JSON.parse(decodeURIComponent(headers.get("Tandrill-Invoke-Args") ?? "%7B%7D")) as Record<string, unknown>;
      } else {
        const text = typeof init?.body === "string" ? init.body : "";
        args = text === "" ? {} : (JSON.parse(text) as Record<string, unknown>);
      }
      const answer = await this.handle(cmd, args, bytes);
      if (answer.bytes && answer.status < 400) {
        return new Response(answer.bytes as unknown as BodyInit, {
          status: answer.status,
          headers: { "Content-Type": "application/octet-stream" },
        });
      }
      return new Response(JSON.stringify(answer.body), {
        status: answer.status,
        headers: { "Content-Type": "application/json" },
      });
    }) as typeof fetch;
    return this;
  }
}

/** Installs a fresh fake before each test and fails a test that called a granted command without a script. */
export function useFakeDesktop(preset?: () => FreshDesktop): { current: UnitFakeDesktop } {
  const ref = { current: undefined as unknown as UnitFakeDesktop };
  beforeEach(() => {
    ref.current = new UnitFakeDesktop(preset?.()).install();
  });
  afterEach(() => {
    expect(ref.current.unscripted, "granted commands without a script").toEqual([]);
  });
  return ref;
}

/** As `useFakeDesktop`, with the fs and path plugins over a fresh temporary folder. */
export function useFakeDesktopWithFiles(preset?: () => FreshDesktop): { current: UnitFakeDesktop; files: FakeFiles } {
  const ref = useFakeDesktop(preset) as { current: UnitFakeDesktop; files: FakeFiles };
  let root = "";
  beforeEach(async () => {
    root = await mkdtemp(join(tmpdir(), "tandrill-fake-host-"));
    ref.files = new FakeFiles(root);
    await ref.files.prepare();
    ref.current.useFiles(ref.files);
  });
  afterEach(async () => {
    await rm(root, { recursive: true, force: true });
  });
  return ref;
}

/** Telemetry that sends nothing, over a memory consent store unless one is given. */
export function quietTelemetry(consent: ConsentStore = createConsentStore({ storage: null })): TelemetryPorts {
  return {
    analytics: { track: () => undefined, trackImmediate: () => undefined },
    errors: { capture: () => undefined, setUser: () => undefined },
    consent,
  };
}
