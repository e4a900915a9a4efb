// The browser sign-in over the fake host and the real fake service, with the
// test playing the browser: it follows the sign-in address to its redirect and
// hands the code back as the loopback listener would.
import { afterAll, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";
import { createHash } from "node:crypto";
import { createFakeService, type FakeService } from "../../../tests/fake-service/service.mjs";
import { useFakeDesktop } from "../../tests/fake-host/unit";
import { createCipher } from "../crypto/cipher";
import { createAccountKeyStore } from "../keys/account-key-store";
import { createSignInFlow, SIGN_IN_CANCELLED, SIGN_IN_NOT_COMPLETED, SIGN_IN_NOT_PREPARED, type SignInFlow, type SignedIn } from "./flow";
import { recipientFactory } from "./recipient";

// The fake host takes over `fetch` for its commands; the service is reached with the real one.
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
  query?: string;
}
const serviceLog = async () => (await control("GET", "log")) as Logged[];
const script = (route: string, answers: unknown[], method?: string) => control("POST", "script", { route, answers, method });

const fake = useFakeDesktop();
let account: { userId: string; email: string; accountKey: string };
let errors: string[];

beforeEach(async () => {
  await control("POST", "reset", {});
  account = (await control("POST", "accounts", { userId: "user-1", email: "one@example.test" })) as typeof account;
  await control("POST", "sign-in", { userId: "user-1" });
  errors = [];
  let port = 41000;
  fake.current.script("start_oauth_server", () => ({
    value: { port: port++, state: createHash("md5").update(String(Math.random())).digest("hex") },
  }));
  fake.current.script("stop_oauth_server", { value: null });
  fake.current.script("set_account_key", { value: null });
});

function makeFlow(overrides: { fetch?: typeof fetch } = {}): SignInFlow {
  const cipher = createCipher();
  const doFetch = overrides.fetch ?? realFetch;
  return createSignInFlow({
    webOrigin: `${origin}/`,
    cipher,
    fetch: doFetch,
    createRecipient: recipientFactory({ cipher, webOrigin: origin, keyStore: createAccountKeyStore(), fetch: doFetch }),
    notices: { error: (m) => errors.push(m) },
  });
}

/** Opens the sign-in address as the browser would and answers with the code it was given. */
async function browse(url: string): Promise<{ code: string; state: string }> {
  const res = await realFetch(url, { redirect: "manual" });
  expect(res.status).toBe(302);
  const back = new URL(res.headers.get("location")!);
  return { code: back.searchParams.get("code")!, state: back.searchParams.get("state")! };
}

const until = async (check: () => boolean | Promise<boolean>, what = "condition") => {
  for (let i = 0; i < 500; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 10));
  }
  throw new Error(`timed out waiting for ${what}`);
};
const settle = () => new Promise((r) => setTimeout(r, 50));

describe("sign-in session", () => {
  test("two holders share one listener; the last release stops it once", async () => {
    const flow = makeFlow();
    const a = flow.prepare();
    const b = flow.prepare();
    await flow.signInURL();
    expect(fake.current.callsOf("start_oauth_server").map((c) => c.args)).toEqual([
      { redirectUrl: `${origin}/sign-in-success` },
    ]);
    a();
    a();
    expect(fake.current.callsOf("stop_oauth_server")).toHaveLength(0);
    b();
    b();
    await until(() => fake.current.callsOf("stop_oauth_server").length > 0);
    await settle();
    expect(fake.current.callsOf("stop_oauth_server")).toHaveLength(1);
  });

  test("the address carries the parameters in order, and the fake accepts the verifier", async () => {
    const flow = makeFlow();
    flow.prepare();
    const url = new URL(await flow.signInURL());
    expect(url.origin + url.pathname).toBe(`${origin}/app-auth`);
    expect([...url.searchParams.keys()]).toEqual(["port", "state", "code_challenge", "code_challenge_method", "key"]);
    expect(url.searchParams.get("code_challenge_method")).toBe("S256");
    expect(url.searchParams.get("key")).toHaveLength(87);
    const got: SignedIn[] = [];
    flow.onSignedIn((s) => got.push(s));
    await until(() => fake.current.listenerCount("oauth_token") === 1, "the callback listener");
    const { code } = await browse(url.href);
    await fake.current.emit("oauth_token", { code });
    await until(() => got.length === 1, "the sign-in");
    const exchange = (await serviceLog()).find((r) => r.route === "auth/native/token")!;
    expect(exchange.body).toMatchObject({ code, client_id: "tandrill-desktop", state: url.searchParams.get("state"), audience: `${origin}/api` });
    expect(createHash("sha256").update((exchange.body as { code_verifier: string }).code_verifier).digest("base64url")).toBe(
      url.searchParams.get("code_challenge"),
    );
  });

  test("without a session the address fails; a preparation released before it finished is cancelled", async () => {
    const flow = makeFlow();
    await expect(flow.signInURL()).rejects.toThrow(SIGN_IN_NOT_PREPARED);
    fake.current.script("start_oauth_server", { hold: true });
    const release = flow.prepare();
    const url = flow.signInURL();
    await until(() => fake.current.heldCommands().includes("start_oauth_server"));
    release();
    fake.current.release("start_oauth_server", { value: { port: 4, state: "a".repeat(32) } });
    await expect(url).rejects.toThrow(SIGN_IN_CANCELLED);
  });

  test("a failed start gives the hold back, and the next one starts afresh", async () => {
    const flow = makeFlow();
    fake.current.script("start_oauth_server", (_args, n) =>
      n === 1 ? { error: { kind: "string", message: "address in use" } } : { value: { port: 5, state: "b".repeat(32) } },
    );
    flow.prepare();
    await expect(flow.signInURL()).rejects.toThrow("address in use");
    const release = flow.prepare();
    await expect(flow.signInURL()).resolves.toContain("port=5");
    release();
    await until(() => fake.current.callsOf("stop_oauth_server").length === 1);
  });
});

describe("a full sign-in", () => {
  test("stores the account key, hands the token on once, and a repeated code is ignored", async () => {
    const flow = makeFlow();
    flow.prepare();
    const got: SignedIn[] = [];
    flow.onSignedIn((s) => got.push(s));
    await until(() => fake.current.listenerCount("oauth_token") === 1);
    const { code } = await browse(await flow.signInURL());
    await fake.current.emit("oauth_token", { code });
    await fake.current.emit("oauth_token", { code });
    await until(() => got.length === 1);
    await settle();
    expect(got).toHaveLength(1);
    expect(got[0]!.token).toMatch(/^session-/);
    expect(fake.current.callsOf("set_account_key").map((c) => JSON.parse(String(c.args.value)))).toEqual([
      { userId: "user-1", ak: account.accountKey },
    ]);
    const log = await serviceLog();
    expect(log.filter((r) => r.route === "auth/native/token")).toHaveLength(1);
    const lookup = log.find((r) => r.route === "auth/get-session")!;
    expect(lookup.authorization).toBe(`Bearer ${got[0]!.token}`);
    expect(lookup.cookie).toBeNull();
    const delivery = log.find((r) => r.route.startsWith("keys/deliveries/"))!;
    expect(delivery.authorization).toBe(`Bearer ${got[0]!.token}`);
    expect(errors).toEqual([]);
  });

  test("sends the exchange and the lookup without cookies, the lookup refusing redirects", async () => {
    const seen: { url: string; init: RequestInit | undefined }[] = [];
    const recording = ((input: RequestInfo | URL, init?: RequestInit) => {
      seen.push({ url: String(input), init });
      return realFetch(input, init);
    }) as typeof fetch;
    const flow = makeFlow({ fetch: recording });
    flow.prepare();
    const got: SignedIn[] = [];
    flow.onSignedIn((s) => got.push(s));
    await until(() => fake.current.listenerCount("oauth_token") === 1);
    const { code } = await browse(await flow.signInURL());
    await fake.current.emit("oauth_token", { code });
    await until(() => got.length === 1);
    const exchange = seen.find((s) => s.url.endsWith("/api/auth/native/token"))!;
    expect(exchange.init).toMatchObject({ method: "POST", credentials: "omit" });
    const lookup = seen.find((s) => s.url.endsWith("/api/auth/get-session"))!;
    expect(lookup.init).toMatchObject({ credentials: "omit", redirect: "error" });
  });

  test("after a failed attempt the next address has a new state, challenge and key", async () => {
    const flow = makeFlow();
    flow.prepare();
    flow.onSignedIn(() => undefined);
    await until(() => fake.current.listenerCount("oauth_token") === 1);
    const first = new URL(await flow.signInURL());
    const { code } = await browse(first.href);
    await script("auth/native/token", [{ status: 500, body: { error: "down" } }]);
    await fake.current.emit("oauth_token", { code });
    await until(() => errors.length === 1);
    expect(errors).toEqual([SIGN_IN_NOT_COMPLETED]);
    const second = new URL(await flow.signInURL());
    for (const name of ["state", "code_challenge", "key"]) expect(second.searchParams.get(name)).not.toBe(first.searchParams.get(name));
  });
});

describe("refusals", () => {
  interface AttemptOptions {
    payload?: (code: string) => unknown;
    /** Runs after the browser step, with the sign-in address. */
    before?: (url: URL) => Promise<unknown>;
    knobs?: Record<string, unknown>;
    setKey?: "fail";
    fetch?: typeof fetch;
  }
  /** Runs one attempt to its end; returns what the page saw. */
  async function attempt(options: AttemptOptions) {
    if (options.knobs) await control("POST", "sign-in", { userId: "user-1", knobs: options.knobs });
    if (options.setKey === "fail") fake.current.script("set_account_key", { error: { kind: "string", message: "no secret service" } });
    const flow = makeFlow(options.fetch ? { fetch: options.fetch } : {});
    flow.prepare();
    const got: SignedIn[] = [];
    flow.onSignedIn((s) => got.push(s));
    await until(() => fake.current.listenerCount("oauth_token") === 1);
    const url = new URL(await flow.signInURL());
    const { code } = await browse(url.href);
    await options.before?.(url);
    await fake.current.emit("oauth_token", options.payload ? options.payload(code) : { code });
    return { got, code };
  }
  const deliveryRoute = (url: URL) =>
    `keys/deliveries/${createHash("sha256").update(Buffer.from(url.searchParams.get("key")!, "base64url")).digest("base64url")}`;
  const deliver = (answer: unknown) => (url: URL) => script(deliveryRoute(url), [answer]);
  const nullSession = ((input: RequestInfo | URL, init?: RequestInit) =>
    String(input).endsWith("/api/auth/get-session") ? Promise.resolve(new Response("null")) : realFetch(input, init)) as typeof fetch;

  const ignored: [string, (code: string) => unknown][] = [
    ["a payload that is not an object", () => "code"],
    ["an empty code", () => ({ code: "" })],
    ["a code that is not a string", () => ({ code: 5 })],
    ["a token key", (code) => ({ code, token: "t" })],
  ];
  test.each(ignored)("ignores %s without an exchange or a notice", async (_name, payload) => {
    const { got } = await attempt({ payload });
    await settle();
    expect(got).toEqual([]);
    expect(errors).toEqual([]);
    expect((await serviceLog()).filter((r) => r.route === "auth/native/token")).toEqual([]);
    expect(fake.current.callsOf("set_account_key")).toEqual([]);
  });

  test("ignores a callback after the last release", async () => {
    const flow = makeFlow();
    const release = flow.prepare();
    flow.onSignedIn(() => undefined);
    await until(() => fake.current.listenerCount("oauth_token") === 1);
    const { code } = await browse(await flow.signInURL());
    release();
    await fake.current.emit("oauth_token", { code });
    await settle();
    expect((await serviceLog()).filter((r) => r.route === "auth/native/token")).toEqual([]);
    expect(errors).toEqual([]);
  });

  const refused: [string, { status?: number; body?: unknown; hold?: boolean } | null][] = [
    ["token_type bearer", { body: { access_token: "x", token_type: "bearer", expires_in: 3600 } }],
    ["expires_in 0", { body: { access_token: "x", token_type: "Bearer", expires_in: 0 } }],
    ["expires_in -1", { body: { access_token: "x", token_type: "Bearer", expires_in: -1 } }],
    ["expires_in as text", { body: { access_token: "x", token_type: "Bearer", expires_in: "3600" } }],
    ["an empty access token", { body: { access_token: "", token_type: "Bearer", expires_in: 3600 } }],
    ["no access token", { body: { token_type: "Bearer", expires_in: 3600 } }],
    ["a non-JSON body", { body: "not json" }],
    ["a 500", { status: 500, body: { error: "boom" } }],
    ["no reply", null],
  ];
  test.each(refused)("refuses an exchange reply with %s", async (_name, answer) => {
    const warn = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const failing = ((input: RequestInfo | URL, init?: RequestInit) =>
      answer === null && String(input).endsWith("/native/token") ? Promise.reject(new TypeError("fetch failed")) : realFetch(input, init)) as typeof fetch;
    if (answer) {
      const body = typeof answer.body === "string" ? answer.body : answer.body;
      await script("auth/native/token", [{ status: answer.status ?? 200, body }]);
    }
    const flow = makeFlow({ fetch: failing });
    flow.prepare();
    const got: SignedIn[] = [];
    flow.onSignedIn((s) => got.push(s));
    await until(() => fake.current.listenerCount("oauth_token") === 1);
    const { code } = await browse(await flow.signInURL());
    await fake.current.emit("oauth_token", { code });
    await until(() => errors.length === 1);
    expect(errors).toEqual([SIGN_IN_NOT_COMPLETED]);
    expect(warn.mock.calls.some((c) => c[0] === "Failed to exchange authorization code")).toBe(true);
    expect(got).toEqual([]);
    expect(fake.current.callsOf("set_account_key")).toEqual([]);
    expect(fake.current.callsOf("set_session_token")).toEqual([]);
    warn.mockRestore();
  });

  const notAccepted: [string, AttemptOptions][] = [
    ["get-session answering null", { fetch: nullSession }],
    ["get-session answering 302", { knobs: { sessionRedirect: true } }],
    ["a user without a string id", { before: () => script("auth/get-session", [{ status: 200, body: { session: {}, user: { id: 5 } } }]) }],
    ["a delivery that is a 404", { before: deliver({ status: 404, body: { error: "No delivery" } }) }],
    ["a delivery without wrapped", { before: deliver({ status: 200, body: { other: 1 } }) }],
    ["a delivery of malformed base64url", { before: deliver({ status: 200, body: { wrapped: "a+b/" } }) }],
    ["a delivery that does not open", { before: deliver({ status: 200, body: { wrapped: "AQ".repeat(60) } }) }],
    ["no delivery at all", { knobs: { delivery: "none" } }],
    ["a delivered key of 31 bytes", { knobs: { delivery: "short" } }],
    ["a delivered key of 33 bytes", { knobs: { delivery: "long" } }],
    ["a key sealed for another user", { knobs: { delivery: "otherUser" } }],
    ["a failed set_account_key", { setKey: "fail" }],
  ];
  test.each(notAccepted)("refuses %s, storing nothing", async (_name, options) => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { got } = await attempt(options);
    await until(() => errors.length === 1);
    expect(errors).toEqual([SIGN_IN_NOT_COMPLETED]);
    expect(got).toEqual([]);
    if (options.setKey !== "fail") expect(fake.current.callsOf("set_account_key")).toEqual([]);
    expect(fake.current.callsOf("set_session_token")).toEqual([]);
    vi.restoreAllMocks();
  });

  test("a release while the exchange is held ends the attempt silently", async () => {
    await script("auth/native/token", [{ hold: true }]);
    const flow = makeFlow();
    const release = flow.prepare();
    const got: SignedIn[] = [];
    flow.onSignedIn((s) => got.push(s));
    await until(() => fake.current.listenerCount("oauth_token") === 1);
    const { code } = await browse(await flow.signInURL());
    await fake.current.emit("oauth_token", { code });
    await until(async () => (await serviceLog()).some((r) => r.route === "auth/native/token"));
    release();
    await control("POST", "reset", {});
    await settle();
    expect(got).toEqual([]);
    expect(errors).toEqual([]);
    expect(fake.current.callsOf("set_account_key")).toEqual([]);
  });

  test("a new preparation while the delivery is held ends the attempt silently", async () => {
    const flow = makeFlow();
    const release = flow.prepare();
    const got: SignedIn[] = [];
    flow.onSignedIn((s) => got.push(s));
    await until(() => fake.current.listenerCount("oauth_token") === 1);
    const url = new URL(await flow.signInURL());
    await script(deliveryRoute(url), [{ delay: 300 }]);
    const { code } = await browse(url.href);
    await fake.current.emit("oauth_token", { code });
    await until(async () => (await serviceLog()).some((r) => r.route.startsWith("keys/deliveries/")));
    release();
    flow.prepare();
    await flow.signInURL();
    await new Promise((r) => setTimeout(r, 400));
    expect(got).toEqual([]);
    expect(errors).toEqual([]);
    expect(fake.current.callsOf("set_account_key")).toEqual([]);
  });
});
