import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bannerVisible, CHECK_INTERVAL_MS, UpdateController, type UpdateView } from "./controller";
import type { Update, UpdateProgress } from "./port";

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

interface ScriptedUpdate extends Update {
  download: ReturnType<typeof vi.fn<Update["download"]>>;
  install: ReturnType<typeof vi.fn<Update["install"]>>;
  close: ReturnType<typeof vi.fn<Update["close"]>>;
  progress(downloaded: number, total: number | null): void;
  finish(): void;
  fail(error: unknown): void;
}

function scriptedUpdate(version: string, notes: string | null = null): ScriptedUpdate {
  const done = deferred<void>();
  let report: (p: UpdateProgress) => void = () => undefined;
  return {
    version,
    notes,
    download: vi.fn<Update["download"]>((onProgress) => ((report = onProgress), done.promise)),
    install: vi.fn<Update["install"]>(async () => undefined),
    close: vi.fn<Update["close"]>(async () => undefined),
    progress: (downloaded, total) => report({ downloaded, total }),
    finish: () => done.resolve(),
    fail: (error) => done.reject(error),
  };
}

const MESSAGES = { downloadFailed: "download failed toast", installFailed: "install failed toast" };

function setup() {
  const events: unknown[][] = [];
  const toasts: string[] = [];
  const logs: string[] = [];
  const checks: ReturnType<typeof deferred<Update | null>>[] = [];
  const views: UpdateView[] = [];
  let wake = () => undefined as void;
  const controller = new UpdateController({
    port: {
      check: () => {
        const d = deferred<Update | null>();
        checks.push(d);
        return d.promise;
      },
    },
    analytics: { track: (name, properties) => events.push(properties === undefined ? [name] : [name, properties]) },
    toasts: { error: (message) => toasts.push(message) },
    logger: { error: (message) => logs.push(message) },
    messages: MESSAGES,
    wake: (fn) => ((wake = fn), () => (wake = () => undefined)),
  });
  controller.subscribe((view) => views.push(view));
  const flush = () => vi.advanceTimersByTimeAsync(0);
  return {
    controller,
    events,
    toasts,
    logs,
    checks,
    views,
    wake: () => wake(),
    flush,
    enable: (on = true) => controller.setEnabling(on, `true|true|${on}`),
    state: () => controller.current.state,
    /** Runs the scheduled check and answers it with `update`, through to the end of its download. */
    async answer(update: Update | null) {
      checks.at(-1)!.resolve(update);
      await flush();
    },
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the update controller", () => {
  it("checks first 10 s after it is enabled, and not before", async () => {
    const t = setup();
    t.enable();
    await vi.advanceTimersByTimeAsync(9_999);
    expect(t.checks).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.checks).toHaveLength(1);
  });

  it("never checks without a port", async () => {
    const c = new UpdateController({
      port: null,
      analytics: { track: () => undefined },
      toasts: { error: () => undefined },
      logger: { error: () => undefined },
      messages: MESSAGES,
    });
    c.setEnabling(true, "true|false|true");
    expect(vi.getTimerCount()).toBe(0);
  });

  it("turned off during a download ignores its progress, goes idle, closes the update, and checks 10 s after it is on again", async () => {
    const t = setup();
    t.enable();
    await vi.advanceTimersByTimeAsync(10_000);
    const u = scriptedUpdate("0.0.55");
    await t.answer(u);
    u.progress(0, 100);
    expect(t.state()).toEqual({ kind: "downloading", version: "0.0.55", downloaded: 0, total: 100 });
    t.enable(false);
    expect(t.state()).toEqual({ kind: "idle" });
    await vi.advanceTimersByTimeAsync(2_000);
    u.progress(50, 100);
    u.finish();
    await t.flush();
    expect(t.state()).toEqual({ kind: "idle" });
    expect(u.close).toHaveBeenCalledTimes(1);
    expect(t.events.map((e) => e[0])).not.toContain("desktop_update_downloaded");
    expect(t.views.every((v) => v.state.kind !== "downloading" || v.state.downloaded === 0)).toBe(true);
    t.enable(true);
    await vi.advanceTimersByTimeAsync(9_999);
    expect(t.checks).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.checks).toHaveLength(2);
  });

  it("runs no check while an update is held, and keeps re-arming the 6-hour timer", async () => {
    const t = setup();
    t.enable();
    await vi.advanceTimersByTimeAsync(10_000);
    const u = scriptedUpdate("0.0.55", "notes");
    await t.answer(u);
    u.finish();
    await t.flush();
    expect(t.state()).toEqual({ kind: "ready", version: "0.0.55", notes: "notes" });
    for (let i = 0; i < 3; i++) {
      await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
      expect(t.checks).toHaveLength(1);
      expect(vi.getTimerCount()).toBe(1);
    }
    t.wake();
    expect(t.checks).toHaveLength(1);
  });

  it.each<[string, (t: ReturnType<typeof setup>) => Promise<void>, number]>([
    ["before the first scheduled check", async () => undefined, 1],
    ["while a check runs", async (t) => void (await vi.advanceTimersByTimeAsync(10_000)), 1],
    [
      "less than 6 h after the last check",
      async (t) => {
        await vi.advanceTimersByTimeAsync(10_000);
        await t.answer(null);
        await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS - 1);
      },
      1,
    ],
    [
      "6 h after a failed check whose timer has not fired",
      async (t) => {
        await vi.advanceTimersByTimeAsync(10_000);
        t.checks.at(-1)!.reject(new Error("offline"));
        await t.flush();
        // The next scheduled check is due at 6 h; the wake-up comes with it.
        vi.setSystemTime(Date.now() + CHECK_INTERVAL_MS);
      },
      2,
    ],
  ])("a wake-up %s gives %i check(s) in all", async (_, arrange, expected) => {
    const t = setup();
    t.enable();
    await arrange(t);
    t.wake();
    await t.flush();
    expect(t.checks).toHaveLength(expected);
  });

  it("ignores wake-ups while disabled", async () => {
    const t = setup();
    t.wake();
    t.enable(false);
    t.wake();
    expect(t.checks).toHaveLength(0);
  });

  it("closes an update found after a generation change and does not download it", async () => {
    const t = setup();
    t.enable();
    await vi.advanceTimersByTimeAsync(10_000);
    t.enable(false);
    t.enable(true);
    const u = scriptedUpdate("0.0.55");
    await t.answer(u);
    expect(u.download).not.toHaveBeenCalled();
    expect(u.close).toHaveBeenCalledTimes(1);
    expect(t.state()).toEqual({ kind: "idle" });
  });

  it("redraws progress at most once a second, the first report passing", async () => {
    const t = setup();
    t.enable();
    await vi.advanceTimersByTimeAsync(10_000);
    const u = scriptedUpdate("0.0.55");
    await t.answer(u);
    const drawn = () => t.views.flatMap((v) => (v.state.kind === "downloading" ? [v.state.downloaded] : []));
    u.progress(0, 100);
    await vi.advanceTimersByTimeAsync(999);
    u.progress(10, 100);
    await vi.advanceTimersByTimeAsync(1);
    u.progress(20, 100);
    u.progress(30, 100);
    await vi.advanceTimersByTimeAsync(1_000);
    u.progress(40, 100);
    expect(drawn()).toEqual([0, 0, 20, 40]);
  });

  it("shows one download toast per version, and returns to idle each time", async () => {
    const t = setup();
    t.enable();
    const failures = ["0.0.55", "0.0.55", "0.0.56"];
    for (const [i, version] of failures.entries()) {
      await vi.advanceTimersByTimeAsync(i === 0 ? 10_000 : CHECK_INTERVAL_MS);
      const u = scriptedUpdate(version);
      await t.answer(u);
      u.fail("The update download was incomplete");
      await t.flush();
      expect(u.close).toHaveBeenCalledTimes(1);
      expect(t.state()).toEqual({ kind: "idle" });
    }
    expect(t.checks).toHaveLength(3);
    expect(t.toasts).toEqual([MESSAGES.downloadFailed, MESSAGES.downloadFailed]);
    expect(t.logs).toEqual(Array(3).fill("The update download failed:"));
    expect(t.events.filter((e) => e[0] === "desktop_update_failed")).toEqual(
      failures.map((to_version) => ["desktop_update_failed", { stage: "download", to_version }]),
    );
  });

  it("sends the analytics of a full run, and restarts into the held update", async () => {
    const t = setup();
    t.enable();
    await vi.advanceTimersByTimeAsync(10_000);
    const u = scriptedUpdate("0.0.55");
    await t.answer(u);
    u.finish();
    await t.flush();
    t.controller.later();
    await t.controller.restart();
    expect(u.install).toHaveBeenCalledTimes(1);
    expect(t.state()).toEqual({ kind: "installing", version: "0.0.55" });
    expect(t.events).toEqual([
      ["desktop_update_available", { to_version: "0.0.55" }],
      ["desktop_update_downloaded", { to_version: "0.0.55" }],
      ["desktop_update_dismissed", { to_version: "0.0.55" }],
      ["desktop_update_install_requested", { to_version: "0.0.55" }],
    ]);
  });

  it.each<[string, unknown, unknown[][]]>([
    ["no update", null, [["desktop_update_checked", { result: "current" }]]],
    ["a plugin error text", "This build has no update signing key", [["desktop_update_checked", { result: "failed", reason: "unknown" }]]],
    ["a thrown TypeError", new TypeError("Failed to fetch"), [["desktop_update_checked", { result: "failed", reason: "TypeError" }]]],
  ])("reports a check with %s", async (_, outcome, events) => {
    const t = setup();
    t.enable();
    await vi.advanceTimersByTimeAsync(10_000);
    if (outcome === null) t.checks[0]!.resolve(null);
    else t.checks[0]!.reject(outcome);
    await t.flush();
    expect(t.events).toEqual(events);
    expect(t.logs).toEqual(outcome === null ? [] : ["The update check failed:"]);
    expect(t.state()).toEqual({ kind: "idle" });
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(t.checks).toHaveLength(2);
  });

  it("returns to ready with a toast when the install fails", async () => {
    const t = setup();
    t.enable();
    await vi.advanceTimersByTimeAsync(10_000);
    const u = scriptedUpdate("0.0.55", "n");
    u.install.mockRejectedValueOnce("Could not install the update: Permission denied at \"/apps/T.AppImage\"");
    await t.answer(u);
    u.finish();
    await t.flush();
    await t.controller.restart();
    expect(t.state()).toEqual({ kind: "ready", version: "0.0.55", notes: "n" });
    expect(t.toasts).toEqual([MESSAGES.installFailed]);
    expect(t.logs).toEqual(["The update could not be installed:"]);
    expect(t.events.at(-1)).toEqual(["desktop_update_failed", { stage: "install", to_version: "0.0.55" }]);
    expect(u.close).not.toHaveBeenCalled();
  });

  it("hides the ready banner for an hour after Later, without a new download", async () => {
    const t = setup();
    t.enable();
    await vi.advanceTimersByTimeAsync(10_000);
    const u = scriptedUpdate("0.0.55");
    await t.answer(u);
    u.finish();
    await t.flush();
    t.controller.later();
    expect(bannerVisible(t.controller.current)).toBe(false);
    await vi.advanceTimersByTimeAsync(3_599_999);
    expect(bannerVisible(t.controller.current)).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(bannerVisible(t.controller.current)).toBe(true);
    expect(u.download).toHaveBeenCalledTimes(1);
    expect(t.checks).toHaveLength(1);
  });

  it("closes the held update and leaves no timer when it is disposed", async () => {
    const t = setup();
    t.enable();
    await vi.advanceTimersByTimeAsync(10_000);
    const u = scriptedUpdate("0.0.55");
    u.close.mockRejectedValueOnce("unknown resource id 3");
    await t.answer(u);
    u.finish();
    await t.flush();
    t.controller.later();
    expect(vi.getTimerCount()).toBe(2);
    t.controller.dispose();
    await t.flush();
    expect(u.close).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
    expect(t.logs).toEqual(["Could not release the downloaded update:"]);
    t.wake();
    expect(t.checks).toHaveLength(1);
  });
});
