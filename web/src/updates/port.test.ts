import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useFakeDesktop } from "../../tests/fake-host/unit";
import { createAutoUpdatePort, INSTALL_BEFORE_DOWNLOAD, type UpdateProgress } from "./port";

const HANDLE = { rid: 7, currentVersion: "0.0.54", version: "0.0.55", date: null, body: "Faster search" };

describe("the auto-update port", () => {
  const fake = useFakeDesktop();
  let requests: { url: string; init: RequestInit }[];
  let settle: ((value: Response) => void)[];
  const statusFetch = ((url: string, init: RequestInit) => {
    requests.push({ url, init });
    return new Promise<Response>((resolve) => settle.push(resolve));
  }) as unknown as typeof fetch;
  const port = () => createAutoUpdatePort({ serviceOrigin: "http://localhost:3002", version: "0.0.54" }, { fetch: statusFetch });

  beforeEach(() => {
    requests = [];
    settle = [];
  });
  afterEach(() => vi.useRealTimers());

  it("pings the update status without waiting and checks with the plugin's time-out", async () => {
    vi.useFakeTimers();
    fake.current.script("plugin:updater|check", { value: null });
    // The status request never answers; the check does not wait for it.
    await expect(port().check()).resolves.toBeNull();
    expect(fake.current.callsOf("plugin:updater|check").map((c) => c.args)).toEqual([{ timeout: 30_000 }]);
    expect(requests).toHaveLength(1);
    const { url, init } = requests[0]!;
    const sent = new URL(url);
    expect(sent.origin + sent.pathname).toBe("http://localhost:3002/api/desktop/update-status");
    expect(Object.fromEntries(sent.searchParams)).toEqual({ version: "0.0.54", platform: "linux" });
    expect(init).toMatchObject({ method: "GET", credentials: "omit", cache: "no-store" });
    const signal = init.signal!;
    vi.advanceTimersByTime(4_999);
    expect(signal.aborted).toBe(false);
    vi.advanceTimersByTime(1);
    expect(signal.aborted).toBe(true);
  });

  it.each([
    ["a status request that throws", (() => Promise.reject(new TypeError("offline"))) as unknown as typeof fetch],
    ["a status request that fails at once", (() => { throw new TypeError("bad"); }) as unknown as typeof fetch],
    ["a status answer of 500", (async () => new Response("no", { status: 500 })) as unknown as typeof fetch],
  ])("ignores %s", async (_, send) => {
    fake.current.script("plugin:updater|check", { value: HANDLE });
    const update = await createAutoUpdatePort({ serviceOrigin: "http://localhost:3002", version: "0.0.54" }, { fetch: send }).check();
    expect(update).toMatchObject({ version: "0.0.55", notes: "Faster search" });
  });

  it("rejects with the plugin's error text", async () => {
    fake.current.script("plugin:updater|check", { error: { kind: "string", message: "This build has no update signing key" } });
    await expect(port().check()).rejects.toBe("This build has no update signing key");
  });

  it.each<[string, unknown[], UpdateProgress[]]>([
    [
      "a known length",
      [{ event: "Started", data: { contentLength: 10 } }, { event: "Progress", data: { chunkLength: 4 } }, { event: "Progress", data: { chunkLength: 6 } }, { event: "Finished" }],
      [{ downloaded: 0, total: 10 }, { downloaded: 4, total: 10 }, { downloaded: 10, total: 10 }],
    ],
    [
      "no length",
      [{ event: "Started", data: { contentLength: null } }, { event: "Progress", data: { chunkLength: 3 } }],
      [{ downloaded: 0, total: null }, { downloaded: 3, total: null }],
    ],
    ["an unknown event", [{ event: "Paused", data: {} }, { event: "Progress", data: { chunkLength: 2 } }], [{ downloaded: 2, total: null }]],
  ])("maps the download's events with %s", async (_, events, reports) => {
    fake.current.script("plugin:updater|check", { value: HANDLE });
    fake.current.script("plugin:updater|download", { hold: true });
    const update = (await port().check())!;
    const seen: UpdateProgress[] = [];
    const done = update.download((p) => seen.push(p));
    await vi.waitFor(() => expect(fake.current.heldCommands()).toEqual(["plugin:updater|download"]));
    const [call] = fake.current.callsOf("plugin:updater|download");
    expect(call!.args.rid).toBe(7);
    for (const event of events) await fake.current.send(call!.args.onEvent, event);
    fake.current.release("plugin:updater|download", { value: 9 });
    await done;
    expect(seen).toEqual(reports);
  });

  it("installs with both handles, then asks for the restart, and closes both", async () => {
    fake.current.script("plugin:updater|check", { value: HANDLE });
    fake.current.script("plugin:updater|download", { value: 9 });
    fake.current.script("plugin:updater|install", { value: null });
    fake.current.script("restart_app", { hold: true });
    fake.current.script("plugin:resources|close", { value: null });
    const update = (await port().check())!;
    await expect(update.install()).rejects.toThrow(INSTALL_BEFORE_DOWNLOAD);
    expect(fake.current.callsOf("plugin:updater|install")).toEqual([]);
    await update.download(() => undefined);
    // The restart never answers: install does not wait for it.
    await update.install();
    expect(fake.current.calls.map((c) => c.cmd).filter((c) => c === "plugin:updater|install" || c === "restart_app")).toEqual([
      "plugin:updater|install",
      "restart_app",
    ]);
    expect(fake.current.callsOf("plugin:updater|install")[0]!.args).toEqual({ updateRid: 7, bytesRid: 9 });
    await update.close();
    expect(fake.current.callsOf("plugin:resources|close").map((c) => c.args.rid).sort()).toEqual([7, 9]);
  });

  it("closes the update alone before a download, and reports a failed release", async () => {
    fake.current.script("plugin:updater|check", { value: HANDLE });
    fake.current.script("plugin:resources|close", { error: { kind: "string", message: "unknown resource id 7" } });
    const update = (await port().check())!;
    await expect(update.close()).rejects.toBe("unknown resource id 7");
    expect(fake.current.callsOf("plugin:resources|close").map((c) => c.args)).toEqual([{ rid: 7 }]);
  });
});
