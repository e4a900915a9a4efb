// The fake desktop host for unit tests: the shell's document-start global and
// a stubbed fetch on the same endpoint the browser tests use.
import { afterEach, beforeEach, expect } from "vitest";
import { FakeDesktopCore, freshDesktop, type FreshDesktop } from "./core";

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
      label: "main",
      get platform() {
        return self.platform;
      },
      ipc: IPC_BASE,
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
      const text = typeof init?.body === "string" ? init.body : "";
      const args = text === "" ? {} : (JSON.parse(text) as Record<string, unknown>);
      const answer = await this.handle(cmd, args);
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
