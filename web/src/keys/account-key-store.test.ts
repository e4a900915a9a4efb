// The account-key store over the fake desktop host's secret-store commands.
import { afterEach, describe, expect, it, vi } from "vitest";
import { quietTelemetry, useFakeDesktop } from "../../tests/fake-host/unit";
import { createDesktopHost } from "../desktop/host";
import { createDesktopApp } from "../app/services";
import type { SessionTokenStorage } from "../api/token-store";
import { toB64url } from "../crypto/bytes";
import { createAccountKeyStore } from "./account-key-store";

const fake = useFakeDesktop();
const key = Uint8Array.from({ length: 32 }, (_, i) => i);
const entry = (userId: string, ak: string) => JSON.stringify({ userId, ak });
afterEach(() => vi.restoreAllMocks());

/** The key's bytes, read back through HKDF: a non-extractable key cannot be exported. */
async function fingerprint(k: CryptoKey): Promise<string> {
  const bits = await crypto.subtle.deriveBits({ name: "HKDF", hash: "SHA-256", salt: new ArrayBuffer(0), info: new ArrayBuffer(0) }, k, 256);
  return toB64url(new Uint8Array(bits));
}

describe("account-key store", () => {
  it("save sends exactly the JSON entry; load gives a non-extractable HKDF key of the same bytes", async () => {
    fake.current.script("set_account_key", { value: null });
    await createAccountKeyStore().save("u1", key);
    const value = fake.current.callsOf("set_account_key")[0]!.args.value as string;
    expect(value).toBe(`{"userId":"u1","ak":"${toB64url(key)}"}`);
    expect(toB64url(key)).toHaveLength(43);

    fake.current.script("get_account_key", { value });
    const loaded = await createAccountKeyStore().load("u1");
    expect(loaded).not.toBeNull();
    expect([loaded!.extractable, loaded!.algorithm.name, loaded!.usages]).toEqual([false, "HKDF", ["deriveBits"]]);
    const raw = await crypto.subtle.importKey("raw", key.slice().buffer, "HKDF", false, ["deriveBits"]);
    expect(await fingerprint(loaded!)).toBe(await fingerprint(raw));
  });

  it("another account's entry is none; an unreadable entry is none and is logged once", async () => {
    const warn = vi.fn();
    const cases: [string, string | null, boolean][] = [
      ["no entry", null, false],
      ["another account", entry("u1", toB64url(key)), false],
      ["a 31-byte key", entry("u2", toB64url(key.subarray(0, 31))), true],
      ["not JSON", "not json", true],
      ["padded base64", entry("u2", `${toB64url(key)}=`), true],
      ["no userId", JSON.stringify({ ak: toB64url(key) }), true],
    ];
    for (const [name, stored, logs] of cases) {
      fake.current.script("get_account_key", { value: stored });
      const store = createAccountKeyStore({ warn });
      warn.mockClear();
      expect(await store.load("u2"), name).toBeNull();
      expect(await store.load("u2"), name).toBeNull();
      expect(warn.mock.calls.length, name).toBe(logs ? 1 : 0);
      for (const [message] of warn.mock.calls) expect(message).not.toContain(toB64url(key).slice(0, 10));
    }
  });

  it("clear sends delete_account_key, and command failures reach the caller", async () => {
    fake.current.script("delete_account_key", { value: null });
    await createAccountKeyStore().clear();
    expect(fake.current.callsOf("delete_account_key")).toHaveLength(1);
    const refused = { error: { kind: "string" as const, message: "NoStorageAccess: locked" } };
    fake.current.script("get_account_key", refused).script("set_account_key", refused).script("delete_account_key", refused);
    const store = createAccountKeyStore();
    for (const call of [() => store.load("u1"), () => store.save("u1", key), () => store.clear()])
      await expect(call()).rejects.toBe("NoStorageAccess: locked");
  });

  it("the desktop composition carries the store on apis.user, and its load reads get_account_key", async () => {
    const storage: SessionTokenStorage = {
      mode: "memory",
      getItem: () => null,
      setItem: () => undefined,
      removeItem: () => undefined,
      settled: async () => undefined,
    };
    const host = createDesktopHost({
      platform: "linux",
      linuxSupport: null,
      development: false,
      downloadPage: "https://example.test/download",
      serviceOrigin: "https://example.test",
      telemetry: quietTelemetry(),
    });
    const app = createDesktopApp({ host, serviceOrigin: "https://example.test", version: "0.0.54", tokenStorage: storage });
    fake.current.script("get_account_key", { value: entry("u1", toB64url(key)) });
    expect(await app.apis.user.accountKeyStore!.load("u1")).not.toBeNull();
    expect(fake.current.callsOf("get_account_key")).toHaveLength(1);
  });
});
