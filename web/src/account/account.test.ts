// The session reads, sign-out and account deletion against the real fake
// service (in process, on a free port), with the secrets over the fake host.
import { afterAll, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";
import { createFakeService, type FakeService } from "../../../tests/fake-service/service.mjs";
import { useFakeDesktop } from "../../tests/fake-host/unit";
import { createApiClient } from "../api/client";
import { createTokenStore } from "../api/token-store";
import { createAccountKeyStore } from "../keys/account-key-store";
import { createAccountCommands, type AccountSteps } from "./actions";
import { accountUserOf, createAuthClient, SessionReadError, syncViewOf, type Session } from "./auth-client";

const realFetch = globalThis.fetch.bind(globalThis);

let service: FakeService;
let origin: string;
beforeAll(async () => {
  service = createFakeService();
  origin = `http://127.0.0.1:${await service.listen(0)}`;
});
afterAll(() => service.close());

async function control(method: string, path: string, body?: unknown): Promise<unknown> {
  const res = await realFetch(`${origin}/__control/${path}`, {
    method,
    headers: { "Content-Type": "application/json" },
    ...(body === undefined ? {} : { body: JSON.stringify(body) }),
  });
  return res.json();
}
interface Logged {
  method: string;
  route: string;
  body: unknown;
  cookie: string | null;
  authorization: string | null;
}
const serviceLog = async () => (await control("GET", "log")) as Logged[];
const script = (route: string, answers: unknown[]) => control("POST", "script", { route, answers });

const fake = useFakeDesktop();
beforeEach(async () => {
  await control("POST", "reset", {});
  await control("POST", "accounts", { userId: "user-1", email: "one@example.test", token: "tok-1" });
});

function memoryTokens(initial: string | null) {
  let token = initial;
  const storage = {
    getItem: () => token,
    setItem: (_k: string, v: string) => void (token = v),
    removeItem: () => void (token = null),
  };
  return createTokenStore(storage);
}
const down: typeof fetch = (() => Promise.reject(new TypeError("fetch failed"))) as typeof fetch;

describe("session reads", () => {
  test("with no token stored no request is sent", async () => {
    const auth = createAuthClient({ webOrigin: origin, tokens: memoryTokens(null), fetch: realFetch });
    await expect(auth.getSession()).resolves.toBeNull();
    expect(await serviceLog()).toEqual([]);
  });

  test("a session reads as both views; a lesser assurance has no account user", async () => {
    const auth = createAuthClient({ webOrigin: `${origin}/`, tokens: memoryTokens("tok-1"), fetch: realFetch });
    const session = await auth.getSession();
    expect(session?.user).toEqual({ id: "user-1", email: "one@example.test" });
    expect(syncViewOf(session)).toEqual({ signedIn: true, userId: "user-1", settled: true });
    expect(accountUserOf(session)).toEqual({ id: "user-1", email: "one@example.test" });
    const lesser: Session = { ...session!, session: { ...session!.session, assurance: "password" } };
    expect(accountUserOf(lesser)).toBeNull();
    expect(syncViewOf(lesser).signedIn).toBe(true);
    expect(syncViewOf(undefined)).toEqual({ signedIn: false, userId: null, settled: false });
    const [read] = await serviceLog();
    expect(read).toMatchObject({ method: "GET", route: "auth/get-session", authorization: "Bearer tok-1", cookie: null });
  });

  const answers: [string, unknown, "none" | "error"][] = [
    ["401", { status: 401 }, "none"],
    ["403", { status: 403 }, "none"],
    ["503", { status: 503 }, "error"],
    ["a user without an id", { status: 200, body: { session: {}, user: {} } }, "error"],
    ["a list", { status: 200, body: [] }, "error"],
    ["a refused redirect", { status: 302, headers: { Location: "/sign-in" } }, "error"],
  ];
  test.each(answers)("%s", async (_name, answer, outcome) => {
    await script("auth/get-session", [answer]);
    const auth = createAuthClient({ webOrigin: origin, tokens: memoryTokens("tok-1"), fetch: realFetch });
    if (outcome === "none") await expect(auth.getSession()).resolves.toBeNull();
    else await expect(auth.getSession()).rejects.toBeInstanceOf(SessionReadError);
  });

  test("no reply is a failed read", async () => {
    const auth = createAuthClient({ webOrigin: origin, tokens: memoryTokens("tok-1"), fetch: down });
    await expect(auth.getSession()).rejects.toBeInstanceOf(SessionReadError);
  });
});

describe("account actions", () => {
  let events: string[];
  let known: boolean;
  let user: boolean;
  let flagged: number;

  beforeEach(() => {
    events = [];
    known = true;
    user = true;
    flagged = 0;
    fake.current.script("delete_account_key", () => (events.push("delete_account_key"), { value: null }));
  });

  function steps(options: { token?: string | null; fetch?: typeof fetch } = {}): AccountSteps & { tokens: ReturnType<typeof memoryTokens> } {
    const tokens = memoryTokens(options.token === undefined ? "tok-1" : options.token);
    const doFetch = options.fetch ?? realFetch;
    const recorded = {
      get: tokens.get,
      set: (t: string) => (events.push("set token"), tokens.set(t)),
      clear: () => (events.push("clear token"), tokens.clear()),
    };
    const http = createApiClient({ baseURL: origin, getToken: tokens.get, fetch: doFetch });
    const auth = createAuthClient({ webOrigin: origin, tokens, fetch: doFetch });
    return {
      tokens: recorded as ReturnType<typeof memoryTokens>,
      keyStore: createAccountKeyStore(),
      auth: { signOut: (t) => (events.push("sign-out request"), auth.signOut(t)) },
      clearUserData: () => (events.push("clear-user-data"), http.post("clear-user-data", { json: {} })),
      refetch: async () => events.push("refetch"),
      sessionKnown: () => known,
      hasUser: () => user,
      credentialError: () => void flagged++,
    };
  }
  const reset = (options: { preserveRecovery: boolean }) => (events.push(`reset ${JSON.stringify(options)}`), Promise.resolve());

  test("sign-out: both secrets, then the request with the remembered token, then the reset, then the refetch", async () => {
    const s = steps();
    await createAccountCommands(s).signOut(reset);
    expect(events).toEqual(["clear token", "delete_account_key", "sign-out request", 'reset {"preserveRecovery":true}', "refetch"]);
    expect(s.tokens.get()).toBeNull();
    const request = (await serviceLog()).find((r) => r.route === "auth/sign-out")!;
    expect(request).toMatchObject({ method: "POST", authorization: "Bearer tok-1", cookie: null });
  });

  test("sign-out with the service down, or answering 500, logs and reaches the same end", async () => {
    for (const variant of ["down", "500"] as const) {
      events = [];
      const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
      if (variant === "500") await script("auth/sign-out", [{ status: 500 }]);
      const s = steps(variant === "down" ? { fetch: down } : {});
      await createAccountCommands(s).signOut(reset);
      expect(events).toEqual(["clear token", "delete_account_key", "sign-out request", 'reset {"preserveRecovery":true}', "refetch"]);
      expect(s.tokens.get()).toBeNull();
      expect(error.mock.calls.map((c) => c[0])).toEqual(["Error signing out:"]);
      error.mockRestore();
    }
  });

  test("a failing delete_account_key does not stop the sign-out; no session known sends no request", async () => {
    fake.current.script("delete_account_key", { error: { kind: "string", message: "no secret service" } });
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    known = false;
    await createAccountCommands(steps()).signOut(reset);
    expect(events).toEqual(["clear token", 'reset {"preserveRecovery":true}', "refetch"]);
    expect(error).toHaveBeenCalledWith("Error signing out:", "no secret service");
    expect((await serviceLog()).filter((r) => r.route === "auth/sign-out")).toEqual([]);
    error.mockRestore();
  });

  test("a failed reset still refetches and is handed on", async () => {
    const failing = () => Promise.reject(new Error("disk I/O error"));
    await expect(createAccountCommands(steps()).signOut(failing)).rejects.toThrow("disk I/O error");
    expect(events.at(-1)).toBe("refetch");
  });

  test("deletion runs in order and returns null", async () => {
    const s = steps();
    await expect(createAccountCommands(s).deleteAccount(reset)).resolves.toBeNull();
    expect(events).toEqual(["clear-user-data", "clear token", "delete_account_key", 'reset {"preserveRecovery":false}', "refetch"]);
    const request = (await serviceLog()).find((r) => r.route === "clear-user-data")!;
    expect(request).toMatchObject({ method: "POST", body: {}, authorization: "Bearer tok-1" });
    expect(flagged).toBe(0);
  });

  test.each([
    ["a 500", { status: 500 }],
    ["a 401", { status: 401 }],
    ["no reply", null],
  ])("deletion failing with %s keeps the token, sets the flag and returns the error", async (_name, answer) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    if (answer) await script("clear-user-data", [answer]);
    const s = steps(answer ? {} : { fetch: down });
    const result = await createAccountCommands(s).deleteAccount(reset);
    expect(result).toBeInstanceOf(Error);
    expect(events).toEqual(["clear-user-data"]);
    expect(s.tokens.get()).toBe("tok-1");
    expect(flagged).toBe(1);
    expect(error.mock.calls[0]![0]).toBe("Error deleting account:");
    error.mockRestore();
  });

  test("deletion with nobody signed in returns null and sends nothing", async () => {
    user = false;
    await expect(createAccountCommands(steps()).deleteAccount(reset)).resolves.toBeNull();
    expect(events).toEqual([]);
    expect(await serviceLog()).toEqual([]);
  });

  test("signing a user in stores the token and reads the session again", async () => {
    const s = steps({ token: null });
    await createAccountCommands(s).signUserIn("tok-2");
    expect(events).toEqual(["set token", "refetch"]);
    expect(s.tokens.get()).toBe("tok-2");
  });
});
