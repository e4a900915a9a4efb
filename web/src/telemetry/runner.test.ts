// The consent-gated runner with a load that each test releases by hand.
import { describe, expect, it } from "vitest";
import { createConsentStore } from "./consent";
import { createGatedRunner, type Backend } from "./runner";

class FakeBackend implements Backend {
  stopped = false;
  readonly ran: string[] = [];
  stop() {
    this.stopped = true;
  }
}

/** A load that returns a promise the test settles, and counts its calls. */
function manualLoad() {
  const pending: { resolve: (b: FakeBackend) => void; reject: (e: Error) => void }[] = [];
  const load = () =>
    new Promise<FakeBackend>((resolve, reject) => {
      pending.push({ resolve, reject });
    });
  return { load, pending };
}

const flush = () => new Promise((ok) => setTimeout(ok, 0));

function setUp(granted = true) {
  const consent = createConsentStore({ storage: null });
  if (granted) consent.set("analytics", "granted");
  const loads = manualLoad();
  const runner = createGatedRunner<FakeBackend>({ consent, category: "analytics", load: loads.load });
  return { consent, runner, ...loads };
}

describe("gated runner", () => {
  it("runs the calls made during the load in order, then directly on the live backend", async () => {
    const { runner, pending } = setUp();
    for (const name of ["a", "b", "c"]) runner.run((b) => b.ran.push(name));
    expect(pending).toHaveLength(1);
    const backend = new FakeBackend();
    pending[0]!.resolve(backend);
    await flush();
    runner.run((b) => b.ran.push("d"));
    expect(backend.ran).toEqual(["a", "b", "c", "d"]);
    expect(pending).toHaveLength(1);
  });

  it("stops a backend whose load ends after consent was withdrawn, and drops the call", async () => {
    const { consent, runner, pending } = setUp();
    runner.run((b) => b.ran.push("late"));
    consent.set("analytics", "denied");
    const backend = new FakeBackend();
    pending[0]!.resolve(backend);
    await flush();
    expect(backend.stopped).toBe(true);
    expect(backend.ran).toEqual([]);
    // Granted again: a fresh load, not the stale one.
    consent.set("analytics", "granted");
    runner.run((b) => b.ran.push("fresh"));
    expect(pending).toHaveLength(2);
  });

  it("stops the live backend when consent goes, and loads anew on the next granted use", async () => {
    const { consent, runner, pending } = setUp();
    runner.run(() => undefined);
    const first = new FakeBackend();
    pending[0]!.resolve(first);
    await flush();
    consent.set("analytics", "unknown");
    expect(first.stopped).toBe(true);
    runner.run((b) => b.ran.push("dropped"));
    expect(pending).toHaveLength(1);
    consent.set("analytics", "granted");
    runner.run((b) => b.ran.push("second"));
    const second = new FakeBackend();
    pending[1]!.resolve(second);
    await flush();
    expect(second.ran).toEqual(["second"]);
    expect(first.ran).toEqual([]);
  });

  it("forgets a failed load, so the next call loads again", async () => {
    const { runner, pending } = setUp();
    runner.run((b) => b.ran.push("lost"));
    pending[0]!.reject(new Error("chunk failed"));
    await flush();
    runner.run((b) => b.ran.push("retried"));
    expect(pending).toHaveLength(2);
    const backend = new FakeBackend();
    pending[1]!.resolve(backend);
    await flush();
    expect(backend.ran).toEqual(["retried"]);
  });

  it("runImmediate needs a live backend and consent; failures inside calls are swallowed", async () => {
    const { consent, runner, pending } = setUp();
    runner.runImmediate((b) => b.ran.push("too early"));
    expect(pending).toHaveLength(0);
    runner.run(() => {
      throw new Error("backend threw");
    });
    const backend = new FakeBackend();
    pending[0]!.resolve(backend);
    await flush();
    runner.run(() => Promise.reject(new Error("backend rejected")));
    runner.runImmediate((b) => b.ran.push("now"));
    consent.set("analytics", "denied");
    runner.runImmediate((b) => b.ran.push("after"));
    expect(backend.ran).toEqual(["now"]);
  });

  it("does nothing at all while not granted", () => {
    const { runner, pending } = setUp(false);
    runner.run(() => undefined);
    expect(pending).toHaveLength(0);
  });
});
