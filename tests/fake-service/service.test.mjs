// The fake service's own rules: which tokens it takes, what it answers
// cross-origin callers, and its control routes. Runs its own instance on a
// free port, so it needs no shared fixture.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, test } from "node:test";
import { createFakeService } from "./service.mjs";

let service;
let base;

before(async () => {
  service = createFakeService();
  const port = await service.listen(0);
  base = `http://127.0.0.1:${port}`;
});
after(() => service.close());
beforeEach(() => post("/__control/reset", {}));

async function post(path, body, headers = {}) {
  return fetch(base + path, {
    method: "POST",
    headers: { "Content-Type": "application/json", ...headers },
    body: typeof body === "string" ? body : JSON.stringify(body),
  });
}
const auth = (token) => ({ Authorization: `Bearer ${token}` });
async function enrol() {
  const res = await post("/api/device-ai/enrollment", {});
  assert.equal(res.status, 200);
  const { token } = await res.json();
  assert.equal(typeof token, "string");
  return token;
}
async function grant(token) {
  const res = await post("/api/device-ai/consent", { version: "v1" }, auth(token));
  assert.equal(res.status, 200);
}

describe("tokens", () => {
  test("device consent: unknown, missing and session tokens are refused; an enrolled token is not granted until it grants", async () => {
    await post("/__control/sessions", { token: "session-a", userId: "user-a" });
    for (const headers of [{}, auth("nope"), { Authorization: "Basic x" }, auth("session-a")]) {
      const res = await fetch(`${base}/api/device-ai/consent`, { headers });
      assert.equal(res.status, 401, JSON.stringify(headers));
    }
    const token = await enrol();
    const before = await (await fetch(`${base}/api/device-ai/consent`, { headers: auth(token) })).json();
    assert.notEqual(before.status, "granted");
    assert.equal(typeof before.version, "string");
    await grant(token);
    assert.deepEqual(await (await fetch(`${base}/api/device-ai/consent`, { headers: auth(token) })).json(), {
      status: "granted",
      version: "v1",
    });
    const revoked = await fetch(`${base}/api/device-ai/consent`, { method: "DELETE", headers: auth(token) });
    assert.notEqual((await revoked.json()).status, "granted");
  });

  test("account consent takes session tokens only", async () => {
    await post("/__control/sessions", { token: "session-a", userId: "user-a" });
    const device = await enrol();
    assert.equal((await fetch(`${base}/api/ai-consent`, { headers: auth(device) })).status, 401);
    assert.equal((await fetch(`${base}/api/ai-consent`)).status, 401);
    const res = await post("/api/ai-consent", { version: "v2" }, auth("session-a"));
    assert.deepEqual(await res.json(), { status: "granted", version: "v2" });
  });

  // Each row: the token to send → the status of a rephrase.
  const actionCases = [
    ["none", async () => null, 401],
    ["unknown", async () => "forged", 401],
    ["enrolled, no consent", enrol, 403],
    ["enrolled with consent", async () => { const t = await enrol(); await grant(t); return t; }, 200],
    ["session with consent", async () => {
      await post("/__control/sessions", { token: "s1", userId: "u1" });
      await post("/api/ai-consent", { version: "v" }, auth("s1"));
      return "s1";
    }, 200],
  ];
  for (const [name, tokenFor, status] of actionCases) {
    test(`actions: ${name} → ${status}`, async () => {
      const token = await tokenFor();
      const res = await post("/api/device-ai/actions/rephrase", { text: "hello" }, token ? auth(token) : {});
      assert.equal(res.status, status);
      if (status === 200) assert.equal(typeof (await res.json()).text, "string");
    });
  }

  test("bad input: malformed JSON 400, unknown route 404", async () => {
    const token = await enrol();
    await grant(token);
    assert.equal((await post("/api/device-ai/actions/rephrase", "{not json", auth(token))).status, 400);
    assert.equal((await post("/api/device-ai/actions/unknown-kind", {}, auth(token))).status, 404);
    assert.equal((await post("/api/nowhere", {}, auth(token))).status, 404);
  });

  test("the chat answers the UI message stream", async () => {
    const token = await enrol();
    await grant(token);
    const res = await post("/api/device-ai/actions/chat", { messages: [], context: { text: "", images: [] } }, auth(token));
    assert.equal(res.status, 200);
    assert.match(res.headers.get("content-type"), /^text\/event-stream/);
    assert.equal(res.headers.get("x-vercel-ai-ui-message-stream"), "v1");
    const events = (await res.text()).split("\n\n").filter(Boolean).map((e) => e.replace(/^data: /, ""));
    assert.equal(events.at(-1), "[DONE]");
    assert.deepEqual(
      events.slice(0, -1).map((e) => JSON.parse(e).type).filter((t, i, a) => a[i - 1] !== t),
      ["start", "text-start", "text-delta", "text-end", "finish"],
    );
  });
});

describe("CORS", () => {
  const origins = [
    ["the app", "tandrill://localhost", true],
    ["a browser test page", "http://127.0.0.1:41234", true],
    ["a look-alike", "tandrill://localhost.evil", false],
    ["a foreign site", "https://example.com", false],
  ];
  for (const [name, origin, allowed] of origins) {
    test(`preflight from ${name}`, async () => {
      const res = await fetch(`${base}/api/device-ai/actions/rephrase`, {
        method: "OPTIONS",
        headers: {
          Origin: origin,
          "Access-Control-Request-Method": "POST",
          "Access-Control-Request-Headers": "authorization, content-type, x-tandrill-client",
        },
      });
      if (!allowed) {
        assert.equal(res.headers.get("access-control-allow-origin"), null);
        return;
      }
      assert.equal(res.status, 204);
      assert.equal(res.headers.get("access-control-allow-origin"), origin);
      assert.equal(res.headers.get("access-control-allow-credentials"), "true");
      const allowedHeaders = res.headers.get("access-control-allow-headers").toLowerCase();
      for (const h of ["authorization", "content-type", "x-tandrill-client"]) assert.ok(allowedHeaders.includes(h), h);
      assert.match(res.headers.get("access-control-allow-methods"), /DELETE/);
    });
  }

  test("refusals still carry CORS headers, so the page can read the status", async () => {
    const res = await post("/api/device-ai/actions/rephrase", { text: "x" }, { Origin: "tandrill://localhost" });
    assert.equal(res.status, 401);
    assert.equal(res.headers.get("access-control-allow-origin"), "tandrill://localhost");
  });
});

describe("control", () => {
  test("scripts answer in order, per route and method, then the defaults return", async () => {
    const token = await enrol();
    await grant(token);
    await post("/__control/script", {
      route: "device-ai/actions/ocr",
      answers: [{ status: 422, body: { error: "No text" } }, { body: { text: "second" } }],
    });
    await post("/__control/script", { route: "device-ai/consent", method: "GET", answers: [{ status: 403 }] });
    const ocr = () => post("/api/device-ai/actions/ocr", { image: "AAAA" }, auth(token));
    assert.equal((await ocr()).status, 422);
    assert.deepEqual(await (await ocr()).json(), { text: "second" });
    assert.equal((await ocr()).status, 200);
    // The GET script leaves the POST alone.
    assert.equal((await post("/api/device-ai/consent", { version: "v" }, auth(token))).status, 200);
    assert.equal((await fetch(`${base}/api/device-ai/consent`, { headers: auth(token) })).status, 403);
  });

  test("a scripted stream sends its chunks as text deltas", async () => {
    const token = await enrol();
    await grant(token);
    await post("/__control/script", { route: "device-ai/actions/chat", answers: [{ chunks: ["**bo", "ld**"] }] });
    const text = await (await post("/api/device-ai/actions/chat", { messages: [] }, auth(token))).text();
    const deltas = text
      .split("\n\n")
      .filter((e) => e.startsWith("data: {"))
      .map((e) => JSON.parse(e.slice(6)))
      .filter((e) => e.type === "text-delta")
      .map((e) => e.delta);
    assert.deepEqual(deltas, ["**bo", "ld**"]);
  });

  test("the log holds what was sent, and reset forgets tokens, scripts and the log", async () => {
    const token = await enrol();
    await grant(token);
    await post("/api/device-ai/actions/rephrase", { text: "the copy" }, { ...auth(token), Origin: "tandrill://localhost" });
    const log = await (await fetch(`${base}/__control/log`)).json();
    assert.deepEqual(
      log.map((r) => [r.method, r.route]),
      [
        ["POST", "device-ai/enrollment"],
        ["POST", "device-ai/consent"],
        ["POST", "device-ai/actions/rephrase"],
      ],
    );
    assert.deepEqual(log[2].body, { text: "the copy" });
    assert.equal(log[2].origin, "tandrill://localhost");
    assert.equal(log[2].authorization, `Bearer ${token}`);

    await post("/__control/script", { route: "device-ai/actions/rephrase", answers: [{ status: 500 }] });
    await post("/__control/reset", {});
    assert.deepEqual(await (await fetch(`${base}/__control/log`)).json(), []);
    assert.equal((await post("/api/device-ai/actions/rephrase", { text: "x" }, auth(token))).status, 401);
  });

  test("consent changed on the service's side turns actions into 403", async () => {
    const token = await enrol();
    await grant(token);
    await post("/__control/consent", { token, status: "revoked" });
    assert.equal((await post("/api/device-ai/actions/rephrase", { text: "x" }, auth(token))).status, 403);
  });
});

describe("telemetry and feedback routes", () => {
  const text = (path, body, headers = {}) =>
    fetch(base + path, { method: "POST", headers: { "Content-Type": "text/plain;charset=UTF-8", ...headers }, body });

  test("the analytics base, the usage ping and envelopes answer and are logged whole", async () => {
    assert.deepEqual(await (await fetch(`${base}/t/country`)).json(), "DE");
    assert.equal((await text("/t/e", JSON.stringify({ event: "x" }))).status, 200);
    assert.equal((await post("/t/usage", { event: "App Opened" })).status, 204);
    const envelope = [{ event_id: "a".repeat(32), sent_at: "2026-01-01T00:00:00.000Z" }, { type: "event" }, { level: "error" }]
      .map((l) => JSON.stringify(l))
      .join("\n");
    assert.equal((await text("/api/42/envelope/?sentry_key=k&sentry_version=7", envelope)).status, 200);
    assert.equal((await text("/api/42/envelope/", "not three lines")).status, 400);
    const log = await (await fetch(`${base}/__control/log`)).json();
    assert.deepEqual(log.map((r) => `${r.method} ${r.route}`), [
      "GET t/country",
      "POST t/e",
      "POST t/usage",
      "POST 42/envelope/",
      "POST 42/envelope/",
    ]);
    assert.equal(log[1].headers["content-type"], "text/plain;charset=UTF-8");
    assert.deepEqual(log[1].body, { event: "x" });
    assert.equal(log[3].url, "/api/42/envelope/?sentry_key=k&sentry_version=7");
    assert.deepEqual(log[3].body.item, { type: "event" });
    assert.equal(log[3].raw, envelope);
  });

  test("scripted telemetry answers: a status, a redirect, a held reply released by reset", async () => {
    await post("/__control/script", { route: "/t/usage", answers: [{ status: 503 }, { status: 302, headers: { Location: "/elsewhere" } }, { hold: true }] });
    await post("/__control/script", { route: "/t/country", answers: [{ body: "de" }] });
    assert.equal((await post("/t/usage", {})).status, 503);
    assert.equal((await fetch(`${base}/t/usage`, { method: "POST", body: "{}", redirect: "manual" })).status, 302);
    assert.equal(await (await fetch(`${base}/t/country`)).json(), "de");
    const held = post("/t/usage", {}).then(
      () => "answered",
      () => "dropped",
    );
    const log = async () => (await (await fetch(`${base}/__control/log`)).json()).length;
    while ((await log()) < 4) await new Promise((ok) => setTimeout(ok, 10));
    await post("/__control/reset", {});
    assert.equal(await held, "dropped");
  });

  test("feedback takes exactly {description, os}, signed out or with a known session", async () => {
    await post("/__control/sessions", { token: "s1", userId: "u1" });
    const cases = [
      [{ description: "  crash", os: "linux" }, {}, 204],
      [{ description: "x", os: "linux" }, auth("s1"), 204],
      [{ description: "x", os: "linux" }, auth("forged"), 401],
      [{ description: "x" }, {}, 400],
      [{ description: "x", os: "linux", logs: "" }, {}, 400],
      [{ description: 1, os: "linux" }, {}, 400],
    ];
    for (const route of ["bug-report", "feature-request"]) {
      for (const [body, headers, status] of cases) {
        assert.equal((await post(`/api/${route}`, body, headers)).status, status, `${route} ${JSON.stringify(body)} ${JSON.stringify(headers)}`);
      }
    }
  });
});
