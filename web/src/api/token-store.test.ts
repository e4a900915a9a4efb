// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useFakeDesktop } from "../../tests/fake-host/unit";
import { createTokenStore, openSessionTokenStorage } from "./token-store";

const fake = useFakeDesktop();
const shown: string[] = [];
const notices = { error: (m: string) => void shown.push(`error: ${m}`), warning: (m: string) => void shown.push(`warning: ${m}`), info: () => undefined };
const open = () => openSessionTokenStorage({ notices });
const writes = () => fake.current.calls.filter((c) => c.cmd !== "get_session_token").map((c) => [c.cmd, c.args]);

beforeEach(() => {
  localStorage.clear();
  shown.length = 0;
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  expect(localStorage.getItem("session_token")).toBeNull();
});

describe("openSessionTokenStorage", () => {
  it("uses the secret store's token", async () => {
    fake.current.script("get_session_token", { value: "t1" });
    const s = await open();
    expect([s.mode, s.getItem("session_token"), shown]).toEqual(["secret-store", "t1", []]);
  });

  it("moves a plain copy left by an earlier version into the secret store", async () => {
    localStorage.setItem("session_token", "old");
    fake.current.script("set_session_token", { value: null });
    const s = await open();
    expect(s.getItem("session_token")).toBe("old");
    expect(writes()).toEqual([["set_session_token", { token: "old" }]]);
  });

  it.each([["NoStorageAccess: no secret service"], ["PlatformFailure: locked"]])(
    "%s runs memory-only, takes the plain copy and tells once",
    async (message) => {
      localStorage.setItem("session_token", "plain");
      fake.current.script("get_session_token", { error: { kind: "string", message } });
      const s = await open();
      expect([s.mode, s.getItem("session_token")]).toEqual(["memory", "plain"]);
      s.setItem("session_token", "new");
      s.removeItem("session_token");
      await s.settled();
      expect(writes()).toEqual([]);
      expect(shown).toEqual(["warning: Your sign-in will not be remembered after Tandrill closes."]);
    },
  );

  it("another read failure is noticed and falls back to the plain copy", async () => {
    localStorage.setItem("session_token", "plain");
    fake.current.script("get_session_token", { error: { kind: "string", message: "dbus broke" } });
    const s = await open();
    expect([s.mode, s.getItem("session_token")]).toEqual(["secret-store", "plain"]);
    expect(shown).toEqual(["error: Couldn't read your sign-in in the credential store: dbus broke"]);
  });

  it("queues writes one after another in call order", async () => {
    const order: string[] = [];
    fake.current.script("set_session_token", (args) => (order.push(`set ${String(args.token)}`), { hold: true }));
    fake.current.script("delete_session_token", () => (order.push("delete"), { value: null }));
    const s = await open();
    s.setItem("session_token", "a");
    s.removeItem("session_token");
    s.setItem("session_token", "b");
    await vi.waitFor(() => expect(order).toEqual(["set a"]));
    fake.current.release("set_session_token", { value: null });
    await vi.waitFor(() => expect(order).toEqual(["set a", "delete", "set b"]));
    fake.current.release("set_session_token", { value: null });
    await s.settled();
    expect(s.getItem("session_token")).toBe("b");
  });

  it("a save failure is noticed; storage-access failures switch to memory", async () => {
    fake.current.script("set_session_token", (_a, n) =>
      ({ error: { kind: "string", message: n === 1 ? "disk" : "NoStorageAccess: gone" } }));
    const s = await open();
    s.setItem("session_token", "a");
    await s.settled();
    expect(shown).toEqual(["error: Couldn't save your sign-in in the credential store: disk"]);
    s.setItem("session_token", "b");
    await s.settled();
    expect([s.mode, s.getItem("session_token")]).toEqual(["memory", "b"]);
  });

  describe("no answer within 4,000 ms", () => {
    beforeEach(() => {
      vi.useFakeTimers();
      fake.current.script("get_session_token", { hold: true });
      fake.current.script("set_session_token", { value: null }).script("delete_session_token", { value: null });
    });

    async function pending() {
      const opening = open();
      await vi.advanceTimersByTimeAsync(4000);
      const s = await opening;
      expect(s.mode).toBe("pending");
      expect(shown).toEqual(["warning: Your sign-in will not be remembered after Tandrill closes."]);
      return s;
    }

    it("an unchanged token is replaced by the late answer", async () => {
      const s = await pending();
      expect(s.getItem("session_token")).toBeNull();
      fake.current.release("get_session_token", { value: "late" });
      await vi.waitFor(() => expect(s.mode).toBe("secret-store"));
      expect(s.getItem("session_token")).toBe("late");
      expect(writes()).toEqual([]);
    });

    it("a token changed while pending is written once when the answer comes", async () => {
      const s = await pending();
      s.setItem("session_token", "signed-in");
      s.setItem("session_token", "signed-in-2");
      expect(writes()).toEqual([]);
      fake.current.release("get_session_token", { value: "stale" });
      await vi.waitFor(() => expect(writes()).toEqual([["set_session_token", { token: "signed-in-2" }]]));
      expect(s.getItem("session_token")).toBe("signed-in-2");
    });

    it("a token cleared while pending is deleted when the answer comes", async () => {
      const s = await pending();
      s.setItem("session_token", "x");
      s.removeItem("session_token");
      fake.current.release("get_session_token", { value: "stale" });
      await vi.waitFor(() => expect(writes()).toEqual([["delete_session_token", {}]]));
      expect(s.getItem("session_token")).toBeNull();
    });

    it("a late storage-access failure runs memory-only without telling twice", async () => {
      const s = await pending();
      fake.current.release("get_session_token", { error: { kind: "string", message: "NoStorageAccess: none" } });
      await vi.waitFor(() => expect(s.mode).toBe("memory"));
      expect(shown).toHaveLength(1);
    });
  });
});

describe("createTokenStore", () => {
  it("reads and writes session_token of its storage", () => {
    const map = new Map<string, string>();
    const store = createTokenStore({
      getItem: (k) => map.get(k) ?? null,
      setItem: (k, v) => void map.set(k, v),
      removeItem: (k) => void map.delete(k),
    });
    store.set("t");
    expect([store.get(), [...map.keys()]]).toEqual(["t", ["session_token"]]);
    store.clear();
    expect(store.get()).toBeNull();
  });
});
