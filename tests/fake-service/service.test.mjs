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
  for (const [name, origin, allowed] of origins) for (const method of ["GET", "POST", "PUT", "PATCH", "DELETE"]) {
    test(`preflight of ${method} from ${name}`, async () => {
      const res = await fetch(`${base}/api/device-ai/actions/rephrase`, {
        method: "OPTIONS",
        headers: {
          Origin: origin,
          "Access-Control-Request-Method": method,
          "Access-Control-Request-Headers": "authorization, content-type, accept, x-tandrill-client, x-tandrill-sharing",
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
      const headers = ["authorization", "content-type", "accept", "x-tandrill-client", "x-tandrill-sharing", "x-tandrill-version", "x-tandrill-device", "x-tandrill-request"];
      for (const h of headers) assert.ok(allowedHeaders.split(/,\s*/).includes(h), h);
      const methods = res.headers.get("access-control-allow-methods").split(/,\s*/);
      for (const m of ["GET", "POST", "PUT", "PATCH", "DELETE"]) assert.ok(methods.includes(m), m);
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

// The client side of these tests is the fake's own crypto module: the front
// end's WebCrypto code is checked against the same routes in its own tests.
import * as fc from "./crypto.mjs";

const labelFile = JSON.parse(
  await (await import("node:fs/promises")).readFile(new URL("../../web/src/crypto/context-labels.json", import.meta.url), "utf8"),
);

describe("context labels", () => {
  test("each label has its fixed length, and all are distinct", () => {
    const L = fc.labels;
    assert.equal(L.prefix.length, 12);
    const rows = [
      [L.ecdhWrap, 21],
      [L.itemsKey, 25],
      [L.userPrivateKeyWrap, 28],
      [L.enterpriseKeyCheck, 32],
      [L.userPrivateKey("U"), 16 + 1],
      [L.item("C", "default"), 17 + "C|default".length],
      [L.collectionName("C", 1), 28 + "C|1".length],
      [L.collectionKeyForUser("C", 1, "U"), 15 + "C|1".length + 6 + 1],
      [L.collectionKeyForEnterprise("C", 1, "E"), 15 + "C|1".length + 12 + 1],
      [L.enterprisePrivateKey("E", 1, "U"), 15 + "E|1|U".length],
      [L.handoff("U"), 20 + 1],
      [L.asset("A"), 18 + 1],
    ];
    for (const [label, length] of rows) {
      assert.equal(label.length, length, label);
      assert.ok(label.startsWith(L.prefix), label);
      assert.match(label, /^[\x20-\x7e]+$/);
    }
    assert.equal(new Set(rows.map(([l]) => l)).size, rows.length);
    assert.equal(Object.keys(labelFile.fixed).length + Object.keys(labelFile.parametrised).length, 12);
  });
});

async function account(userId, token = `t-${userId}`) {
  const res = await post("/__control/accounts", { userId, email: `${userId}@example.test`, token });
  assert.equal(res.status, 200);
  const a = await res.json();
  const bundle = await (await fetch(`${base}/api/keys`, { headers: auth(token) })).json();
  const ak = fc.fromB64url(a.accountKey);
  const privateKey = fc.open(fc.derive(ak, fc.labels.userPrivateKeyWrap), fc.fromB64url(bundle.account.wrappedPrivateKey), fc.labels.userPrivateKey(userId));
  return { ...a, token, pair: { privateKey, publicKey: fc.fromB64url(bundle.account.publicKey) }, ak };
}

let revCounter = 0;
const rev = (ms = 1_700_000_000_000, device = "dev-a") => `${ms}-${String(++revCounter).padStart(6, "0")}-${device}`;
const itemRecord = (id, fields = {}) => ({
  id,
  rev: rev(),
  deletedAt: null,
  createdAt: 1,
  updatedAt: 1,
  derivationKind: null,
  sourceItemId: null,
  collectionId: "default",
  keyVersion: 0,
  contributorEmail: null,
  assets: [],
  envelope: "AQ",
  ...fields,
});
function collectionRecord(owner, id, name = "Work") {
  const key = Buffer.alloc(32, 7);
  return {
    key,
    record: {
      id,
      rev: rev(),
      deletedAt: null,
      keyVersion: 1,
      nameEnvelope: fc.b64url(fc.seal(key, Buffer.from(name), fc.labels.collectionName(id, 1))),
      newKey: { ownerGrant: fc.b64url(fc.wrap(owner.pair.publicKey, key, fc.labels.collectionKeyForUser(id, 1, owner.userId))) },
    },
  };
}
const pushAs = async (who, body) => {
  const res = await post("/api/sync/push", body, auth(who.token));
  return { status: res.status, body: await res.json() };
};
const pullAs = async (who, since = "0", limit = 100) => {
  const res = await fetch(`${base}/api/sync/pull?since=${encodeURIComponent(since)}&limit=${limit}`, { headers: auth(who.token) });
  return { status: res.status, body: await res.json() };
};

describe("accounts and keys", () => {
  test("a test account's bundle opens with its account key; keys need a session of a known account", async () => {
    const a = await account("user-a");
    assert.equal(a.pair.privateKey.length, 32);
    assert.deepEqual(fc.p256Pair(a.pair.privateKey).publicKey, a.pair.publicKey);
    assert.equal(a.publicKey, fc.b64url(a.pair.publicKey));
    for (const headers of [{}, auth("forged")]) assert.equal((await fetch(`${base}/api/keys`, { headers })).status, 401);
    await post("/__control/sessions", { token: "no-account", userId: "ghost" });
    assert.equal((await fetch(`${base}/api/keys`, { headers: auth("no-account") })).status, 401);
  });

  test("a pushed collection's ownerGrant becomes the owner's version 1; a member is owed grants that must open", async () => {
    const a = await account("user-a");
    const b = await account("user-b");
    const { key, record } = collectionRecord(a, "col-1");
    assert.deepEqual((await pushAs(a, { items: [], collections: [record] })).body, { applied: 1, stale: [], rejected: [] });
    let bundle = await (await fetch(`${base}/api/keys`, { headers: auth(a.token) })).json();
    assert.equal(bundle.collections.length, 1);
    const grant = bundle.collections[0];
    assert.deepEqual([grant.collectionId, grant.version, grant.currentVersion], ["col-1", 1, 1]);
    assert.deepEqual(fc.unwrap(a.pair, fc.fromB64url(grant.wrapped), fc.labels.collectionKeyForUser("col-1", 1, "user-a")), key);

    await post("/__control/members", { collectionId: "col-1", userId: "user-b" });
    bundle = await (await fetch(`${base}/api/keys`, { headers: auth(a.token) })).json();
    assert.deepEqual(bundle.pendingGrants, [{ collectionId: "col-1", version: 1, recipientUserId: "user-b", recipientPublicKey: b.publicKey }]);

    // Wrapped under the wrong label, the grant does not open for its recipient.
    const bad = fc.b64url(fc.wrap(b.pair.publicKey, key, fc.labels.collectionKeyForUser("col-1", 1, "user-a")));
    const refused = await post("/api/keys/grants", { grants: [{ collectionId: "col-1", version: 1, recipientUserId: "user-b", wrapped: bad }] }, auth(a.token));
    assert.equal(refused.status, 400);
    const good = fc.b64url(fc.wrap(b.pair.publicKey, key, fc.labels.collectionKeyForUser("col-1", 1, "user-b")));
    const sent = await post("/api/keys/grants", { grants: [{ collectionId: "col-1", version: 1, recipientUserId: "user-b", wrapped: good }] }, auth(a.token));
    assert.equal(sent.status, 200);
    bundle = await (await fetch(`${base}/api/keys`, { headers: auth(a.token) })).json();
    assert.deepEqual(bundle.pendingGrants, []);
    const bBundle = await (await fetch(`${base}/api/keys`, { headers: auth(b.token) })).json();
    assert.deepEqual(bBundle.collections.map((g) => g.collectionId), ["col-1"]);
  });

  test("a re-key request lists the recipients; the new version must be current + 1 and its grants must open", async () => {
    const a = await account("user-a");
    const { record } = collectionRecord(a, "col-1");
    await pushAs(a, { items: [], collections: [record] });
    await post("/__control/rekey", { collectionId: "col-1" });
    let bundle = await (await fetch(`${base}/api/keys`, { headers: auth(a.token) })).json();
    assert.equal(bundle.rekeyRecipients.length, 1);
    const entry = bundle.rekeyRecipients[0];
    assert.deepEqual([entry.collectionId, entry.version, entry.nameEnvelope], ["col-1", 1, record.nameEnvelope]);
    assert.deepEqual(entry.recipients, [{ recipientUserId: "user-a", recipientPublicKey: a.publicKey }]);
    const key2 = Buffer.alloc(32, 9);
    const body = (version) => ({
      version,
      grants: [{ recipientUserId: "user-a", wrapped: fc.b64url(fc.wrap(a.pair.publicKey, key2, fc.labels.collectionKeyForUser("col-1", version, "user-a"))) }],
      nameEnvelope: fc.b64url(fc.seal(key2, Buffer.from("Work"), fc.labels.collectionName("col-1", version))),
    });
    assert.equal((await post("/api/keys/collections/col-1/versions", body(3), auth(a.token))).status, 400);
    assert.equal((await post("/api/keys/collections/col-1/versions", body(2), auth(a.token))).status, 200);
    bundle = await (await fetch(`${base}/api/keys`, { headers: auth(a.token) })).json();
    assert.deepEqual(bundle.rekeyRecipients, []);
    assert.deepEqual(bundle.collections.map((g) => [g.version, g.currentVersion]), [[1, 2], [2, 2]]);
  });
});

describe("sync", () => {
  test("push and pull round-trip a record; last writer wins by revision", async () => {
    const a = await account("user-a");
    const first = itemRecord("item-1", { rev: "1700000000000-000001-dev-b" });
    assert.deepEqual((await pushAs(a, { items: [first], collections: [] })).body, { applied: 1, stale: [], rejected: [] });
    const pulled = await pullAs(a);
    assert.deepEqual(pulled.body.items, [first]);
    assert.equal(pulled.body.hasMore, false);
    assert.equal(pulled.body.collections, undefined);
    // Same time and counter: the device id decides, in UTF-16 code unit order.
    const cases = [
      ["1700000000000-000001-dev-b", "stale"],
      ["1700000000000-000001-dev-a", "stale"],
      ["1699999999999-999999-dev-z", "stale"],
      ["1700000000000-000001-dev-c", "applied"],
      ["1700000000000-000002-dev-a", "applied"],
    ];
    for (const [r, want] of cases) {
      const { body } = await pushAs(a, { items: [{ ...first, rev: r }] });
      assert.equal(body.applied === 1 ? "applied" : body.stale.includes("item-1") ? "stale" : "?", want, r);
    }
    assert.deepEqual((await pullAs(a)).body.items.map((i) => i.rev), ["1700000000000-000002-dev-a"]);
    // Another account sees none of it.
    const b = await account("user-b");
    assert.deepEqual((await pullAs(b)).body.items, []);
  });

  test("rejections: invalid, forbidden, stale_key, too_large, and the 413 limit", async () => {
    const a = await account("user-a");
    const v = await account("user-v");
    const { record } = collectionRecord(a, "col-1");
    await pushAs(a, { collections: [record] });
    await post("/__control/members", { collectionId: "col-1", userId: "user-v", role: "viewer" });
    await post("/__control/rekey", { collectionId: "col-1" });
    const key2 = Buffer.alloc(32, 9);
    await post("/api/keys/collections/col-1/versions", {
      version: 2,
      grants: [{ recipientUserId: "user-a", wrapped: fc.b64url(fc.wrap(a.pair.publicKey, key2, fc.labels.collectionKeyForUser("col-1", 2, "user-a"))) }],
      nameEnvelope: "AQ",
    }, auth(a.token));
    const { body } = await pushAs(a, {
      items: [
        { id: "bad-rev", rev: "yesterday" },
        itemRecord("bad-version", { keyVersion: 1 }),
        itemRecord("old-key", { collectionId: "col-1", keyVersion: 1 }),
        itemRecord("current-key", { collectionId: "col-1", keyVersion: 2 }),
        itemRecord("elsewhere", { collectionId: "nobody", keyVersion: 1 }),
      ],
    });
    assert.deepEqual(body, {
      applied: 1,
      stale: [],
      rejected: [
        { id: "bad-rev", reason: "invalid" },
        { id: "bad-version", reason: "invalid" },
        { id: "old-key", reason: "stale_key" },
        { id: "elsewhere", reason: "forbidden" },
      ],
    });
    const viewer = await pushAs(v, { items: [itemRecord("by-viewer", { collectionId: "col-1", keyVersion: 2 })] });
    assert.deepEqual(viewer.body.rejected, [{ id: "by-viewer", reason: "forbidden" }]);

    await post("/__control/limits", { recordBytes: 400 });
    const big = await pushAs(a, { items: [itemRecord("small"), itemRecord("big", { envelope: "A".repeat(500) })] });
    assert.deepEqual(big.body, { applied: 1, stale: [], rejected: [{ id: "big", reason: "too_large" }] });
    await post("/__control/limits", { recordBytes: null, requestBytes: 100 });
    assert.equal((await pushAs(a, { items: [itemRecord("any")] })).status, 413);
    assert.equal((await post("/api/sync/push", { items: "none" }, auth(a.token))).status, 400);
    await post("/__control/limits", { requestBytes: null });
    assert.equal((await pushAs(a, { items: [itemRecord("any")] })).status, 200);
  });

  test("the cursor pages with hasMore; an unknown cursor is 400", async () => {
    const a = await account("user-a");
    await pushAs(a, { items: ["i1", "i2", "i3"].map((id) => itemRecord(id)) });
    const p1 = (await pullAs(a, "0", 2)).body;
    assert.deepEqual([p1.items.map((i) => i.id), p1.hasMore], [["i1", "i2"], true]);
    assert.equal(typeof p1.next, "string");
    const p2 = (await pullAs(a, p1.next, 2)).body;
    assert.deepEqual([p2.items.map((i) => i.id), p2.hasMore], [["i3"], false]);
    const p3 = (await pullAs(a, p2.next, 2)).body;
    assert.deepEqual([p3.items, p3.hasMore, p3.next], [[], false, p2.next]);
    for (const since of ["42", "c2VxOjk5OQ", "not a cursor"]) assert.equal((await pullAs(a, since)).status, 400, since);
  });
});

describe("golden vectors", () => {
  test("the generator reproduces the checked-in vectors file byte for byte", async () => {
    const { VECTORS_FILE, vectorsText } = await import("./vectors.mjs");
    const { readFile } = await import("node:fs/promises");
    assert.equal(vectorsText(), await readFile(VECTORS_FILE, "utf8"));
  });
});

import { createHash } from "node:crypto";

describe("sign-in", () => {
  const verifier = "v".repeat(43);
  const challenge = createHash("sha256").update(verifier).digest("base64url");
  const stateText = "0123456789abcdef0123456789abcdef";
  const recipient = fc.p256Pair();
  const authUrl = (params) => `${base}/app-auth?${new URLSearchParams(params)}`;
  const goodParams = () => [
    ["port", "40123"],
    ["state", stateText],
    ["code_challenge", challenge],
    ["code_challenge_method", "S256"],
    ["key", fc.b64url(recipient.publicKey)],
  ];
  const authorise = async (params = goodParams()) => fetch(authUrl(params), { redirect: "manual" });
  const exchangeBody = (code, over = {}) => ({ code, client_id: "tandrill-desktop", state: stateText, code_verifier: verifier, audience: `${base}/api`, ...over });

  test("app-auth keeps its parameter order, redirects to the loopback address, and the code exchanges once", async () => {
    const a = await account("user-a");
    await post("/__control/sign-in", { userId: "user-a" });
    const id = fc.recipientKeyId(recipient.publicKey);
    assert.equal((await fetch(`${base}/api/keys/deliveries/${id}`, { headers: auth(a.token) })).status, 404);

    const swapped = goodParams();
    [swapped[0], swapped[1]] = [swapped[1], swapped[0]];
    assert.equal((await authorise(swapped)).status, 400);
    const res = await authorise();
    assert.equal(res.status, 302);
    const to = new URL(res.headers.get("location"));
    assert.equal(to.origin, "http://127.0.0.1:40123");
    assert.deepEqual([...to.searchParams.keys()], ["code", "state"]);
    assert.equal(to.searchParams.get("state"), stateText);
    const code = to.searchParams.get("code");

    assert.equal((await post("/api/auth/native/token", exchangeBody(code, { code_verifier: "w".repeat(43) }))).status, 400);
    // That failed attempt used the code up.
    assert.equal((await post("/api/auth/native/token", exchangeBody(code))).status, 400);
    const again = new URL((await authorise()).headers.get("location")).searchParams.get("code");
    for (const over of [{ client_id: "other" }, { state: "f".repeat(32) }, { audience: "http://elsewhere/api" }]) {
      const c = new URL((await authorise()).headers.get("location")).searchParams.get("code");
      assert.equal((await post("/api/auth/native/token", exchangeBody(c, over))).status, 400, JSON.stringify(over));
    }
    const ok = await post("/api/auth/native/token", exchangeBody(again));
    assert.equal(ok.status, 200);
    const tokenReply = await ok.json();
    assert.deepEqual([tokenReply.token_type, tokenReply.expires_in > 0, typeof tokenReply.access_token], ["Bearer", true, "string"]);
    assert.equal((await post("/api/auth/native/token", exchangeBody(again))).status, 400);

    const session = await (await fetch(`${base}/api/auth/get-session`, { headers: auth(tokenReply.access_token) })).json();
    assert.equal(session.session.userId, "user-a");
    assert.equal(session.session.assurance, "full");
    assert.deepEqual(session.user, { id: "user-a", email: "user-a@example.test" });

    // Another session of the same account is not the sign-in's new token.
    assert.equal((await fetch(`${base}/api/keys/deliveries/${id}`, { headers: auth(a.token) })).status, 401);
    assert.equal((await fetch(`${base}/__control/last-token`).then((r) => r.json())).token, tokenReply.access_token);
    const delivery = await (await fetch(`${base}/api/keys/deliveries/${id}`, { headers: auth(tokenReply.access_token) })).json();
    assert.deepEqual(fc.unwrap(recipient, fc.fromB64url(delivery.wrapped), fc.labels.handoff("user-a")), fc.fromB64url(a.accountKey));

    assert.equal((await post("/api/auth/sign-out", {}, auth(tokenReply.access_token))).status, 200);
    assert.equal((await fetch(`${base}/api/auth/get-session`, { headers: auth(tokenReply.access_token) })).status, 401);
    const logged = (await (await fetch(`${base}/__control/log`)).json()).filter((r) => r.route === "/app-auth");
    assert.ok(logged.length > 0 && logged.every((r) => "cookie" in r && "origin" in r));
  });

  test("app-auth refuses a bad key or state; the knobs change what comes back", async () => {
    await account("user-a");
    await post("/__control/sign-in", { userId: "user-a" });
    const withParam = (name, value) => goodParams().map(([k, v]) => [k, k === name ? value : v]);
    for (const [name, value] of [
      ["key", fc.b64url(Buffer.concat([Buffer.from([4]), Buffer.alloc(64, 1)]))],
      ["key", fc.b64url(recipient.publicKey.subarray(0, 64))],
      ["state", stateText.toUpperCase()],
      ["state", stateText.slice(1)],
    ])
      assert.equal((await authorise(withParam(name, value))).status, 400, `${name}=${value}`);

    const knobCases = [
      [{ deny: true }, (q) => q.get("error") === "access_denied" && !q.has("code")],
      [{ wrongState: true }, (q) => q.get("state") !== stateText],
      [{ twoCodes: true }, (q) => q.getAll("code").length === 2],
      [{ tokenParam: true }, (q) => q.has("token")],
    ];
    for (const [knobs, check] of knobCases) {
      await post("/__control/sign-in", { userId: "user-a", knobs });
      const q = new URL((await authorise()).headers.get("location")).searchParams;
      assert.ok(check(q), JSON.stringify(knobs));
    }
    await post("/__control/sign-in", { userId: "user-a", knobs: { tokenType: "bearer", expiresIn: 0, sessionRedirect: true, assurance: "partial" } });
    const code = new URL((await authorise()).headers.get("location")).searchParams.get("code");
    const reply = await (await post("/api/auth/native/token", exchangeBody(code))).json();
    assert.deepEqual([reply.token_type, reply.expires_in], ["bearer", 0]);
    const redirected = await fetch(`${base}/api/auth/get-session`, { headers: auth(reply.access_token), redirect: "manual" });
    assert.equal(redirected.status, 302);
  });
});

import { createRequire } from "node:module";
const { WebSocket } = createRequire(new URL("../../web/package.json", import.meta.url))("ws");

/** A feed socket that queues what it receives. */
async function feedSocket(token) {
  const { url, ticket } = await (await post("/api/items/events/ticket", undefined, auth(token))).json();
  const ws = new WebSocket(url.replace("localhost", "127.0.0.1"));
  const frames = [];
  const waiters = [];
  ws.on("message", (data, isBinary) => {
    frames.push({ data: String(data), isBinary });
    waiters.splice(0).forEach((w) => w());
  });
  const closed = new Promise((ok) => ws.on("close", (code) => ok(code)));
  await new Promise((ok, fail) => ws.once("open", ok).once("error", fail));
  const next = async () => {
    while (frames.length === 0) await new Promise((ok) => waiters.push(ok));
    return frames.shift();
  };
  const json = async () => JSON.parse((await next()).data);
  return { ws, ticket, url, next, json, closed, send: (m) => ws.send(JSON.stringify(m)) };
}

describe("change feed", () => {
  test("ticket, authenticate, ready, ping; a push by another session gives change; a ticket is single use", async () => {
    const a = await account("user-a");
    await post("/__control/sessions", { token: "t-other", userId: "user-a" });
    const s = await feedSocket(a.token);
    assert.match(s.ticket, /^[A-Za-z0-9_-]{43}$/);
    assert.match(s.url, /^ws:\/\/.*\/api\/items\/events$/);
    s.send({ action: "authenticate", ticket: s.ticket });
    const ready = await s.json();
    assert.equal(ready.type, "ready");
    assert.ok(ready.connectionId);
    s.send({ action: "ping" });
    assert.deepEqual(await s.json(), { type: "pong" });
    const hb = await post("/api/items/events/heartbeat", { connectionId: ready.connectionId }, auth(a.token));
    assert.equal(hb.status, 200);

    // The socket's own session pushing sends nothing; another session's push does.
    await pushAs({ token: a.token }, { items: [itemRecord("own-push")] });
    await pushAs({ token: "t-other" }, { items: [itemRecord("other-push")] });
    assert.deepEqual(await s.json(), { type: "change", change: { kind: "upsert", itemIds: ["other-push"] } });
    const { record } = collectionRecord(a, "col-1");
    await pushAs({ token: "t-other" }, { collections: [record] });
    assert.deepEqual(await s.json(), { type: "change", change: { kind: "reset" } });

    const reuse = await feedSocket(a.token);
    reuse.send({ action: "authenticate", ticket: s.ticket });
    assert.deepEqual(await reuse.json(), { type: "denied" });
    reuse.ws.close();
    s.ws.close();
  });

  test("knobs: deny the next authenticate, oversize and binary frames, close with a code, refuse heartbeats", async () => {
    const a = await account("user-a");
    await post("/__control/feed", { deny: true });
    const denied = await feedSocket(a.token);
    denied.send({ action: "authenticate", ticket: denied.ticket });
    assert.deepEqual(await denied.json(), { type: "denied" });
    denied.ws.close();

    const s = await feedSocket(a.token);
    s.send({ action: "authenticate", ticket: s.ticket });
    const { connectionId } = await s.json();
    await post("/__control/feed", { userId: "user-a", send: { kind: "oversize" } });
    assert.ok((await s.next()).data.length > 8192);
    await post("/__control/feed", { userId: "user-a", send: { kind: "binary", frame: { type: "pong" } } });
    assert.equal((await s.next()).isBinary, true);
    await post("/__control/feed", { userId: "user-a", send: { frame: "not json" } });
    assert.equal((await s.next()).data, "not json");
    await post("/__control/feed", { heartbeatStatus: 503 });
    assert.equal((await post("/api/items/events/heartbeat", { connectionId }, auth(a.token))).status, 503);
    await post("/__control/feed", { userId: "user-a", close: { code: 4001, reason: "bye" } });
    assert.equal(await s.closed, 4001);
    assert.equal((await post("/api/items/events/ticket", undefined, {})).status, 401);
  });
});

describe("sync control", () => {
  test("records inserted as another device pull and open with the account's keys; a pushed one reads back opened", async () => {
    const a = await account("user-a");
    await post("/__control/records", { userId: "user-a", items: [{ id: "from-phone", rev: rev(), source: "phone", text: "hi", tags: [] }] });
    const [pulled] = (await pullAs(a)).body.items;
    const itemsKey = fc.derive(a.ak, fc.labels.itemsKey);
    const payload = JSON.parse(fc.open(itemsKey, fc.fromB64url(pulled.envelope), fc.labels.item("from-phone", "default")).toString("utf8"));
    assert.deepEqual(payload, { source: "phone", text: "hi", tags: [] });
    const envelope = fc.b64url(fc.seal(itemsKey, Buffer.from(JSON.stringify({ source: "desk", tags: ["x"] })), fc.labels.item("pushed", "default")));
    await pushAs(a, { items: [itemRecord("pushed", { envelope })] });
    const read = await (await post("/__control/read-record", { userId: "user-a", id: "pushed" })).json();
    assert.deepEqual(read.payload, { source: "desk", tags: ["x"] });
  });

  test("a removed collection arrives in removedCollections once; a re-key by another member makes the next push stale_key", async () => {
    const a = await account("user-a");
    const b = await account("user-b");
    const { key, record } = collectionRecord(a, "col-1");
    await pushAs(a, { collections: [record] });
    await post("/__control/members", { collectionId: "col-1", userId: "user-b" });
    const wrappedForB = fc.b64url(fc.wrap(b.pair.publicKey, key, fc.labels.collectionKeyForUser("col-1", 1, "user-b")));
    await post("/api/keys/grants", { grants: [{ collectionId: "col-1", version: 1, recipientUserId: "user-b", wrapped: wrappedForB }] }, auth(a.token));

    await post("/__control/rekey-as", { collectionId: "col-1", byUserId: "user-b", forUserId: "user-a" });
    const before = await (await fetch(`${base}/api/keys`, { headers: auth(a.token) })).json();
    assert.deepEqual(before.collections.map((g) => g.currentVersion), [1]);
    const stale = await pushAs(a, { items: [itemRecord("in-col", { collectionId: "col-1", keyVersion: 1 })] });
    assert.deepEqual(stale.body.rejected, [{ id: "in-col", reason: "stale_key" }]);
    const after = await (await fetch(`${base}/api/keys`, { headers: auth(a.token) })).json();
    const v2 = after.collections.find((g) => g.version === 2);
    assert.equal(v2.currentVersion, 2);
    const key2 = fc.unwrap(a.pair, fc.fromB64url(v2.wrapped), fc.labels.collectionKeyForUser("col-1", 2, "user-a"));
    assert.equal(key2.length, 32);
    assert.equal((await pushAs(a, { items: [itemRecord("in-col", { collectionId: "col-1", keyVersion: 2 })] })).body.applied, 1);

    await post("/__control/remove-collection", { userId: "user-b", collectionId: "col-1" });
    assert.deepEqual((await pullAs(b)).body.removedCollections, ["col-1"]);
    assert.equal((await pullAs(b)).body.removedCollections, undefined);
    assert.deepEqual((await pullAs(b)).body.items, []);
  });
});

import { request as httpRequest } from "node:http";
import { request as httpsRequest } from "node:https";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

/** A storage request to the ticket URL's host, sent to this service's own port. */
function storagePut(ticketUrl, bytes, headers, { tls } = {}) {
  const url = new URL(ticketUrl);
  return new Promise((ok, fail) => {
    const options = {
      method: "PUT",
      host: "127.0.0.1",
      port: tls ? tls.port : Number(new URL(base).port),
      path: url.pathname + url.search,
      headers: { ...headers, Host: url.host },
      ...(tls ? { ca: tls.ca, servername: url.hostname } : {}),
    };
    const req = (tls ? httpsRequest : httpRequest)(options, (res) => {
      res.resume();
      res.on("end", () => ok(res.statusCode));
    });
    req.on("error", fail);
    req.end(bytes);
  });
}

async function tickets(a, itemId, assets) {
  const res = await post("/api/items/assets", { itemId, assets }, auth(a.token));
  assert.equal(res.status, 200);
  return res.json();
}

describe("assets and storage", () => {
  test("tickets name the test bucket; a PUT stores once (412 after), checks length and signature, and the content comes back", async () => {
    const a = await account("user-a");
    const bytes = Buffer.from("sealed bytes here");
    const { uploads, committed } = await tickets(a, "item-1", [{ id: "as-1", kind: "native", contentType: "application/octet-stream", byteLength: bytes.length }]);
    assert.equal(committed, undefined);
    const [t] = uploads;
    assert.equal(new URL(t.url).host, "tandrill-test.s3.us-east-1.storage.test");
    assert.deepEqual(t.headers, { "if-none-match": "*", "content-length": String(bytes.length) });
    assert.equal(await storagePut(t.url, bytes.subarray(1), { ...t.headers, "content-length": String(bytes.length - 1) }), 400);
    const forged = t.url.replace(/X-Tandrill-Signature=[^&]+/, "X-Tandrill-Signature=AAAA");
    assert.equal(await storagePut(forged, bytes, t.headers), 403);
    assert.equal(await storagePut(t.url, bytes, t.headers), 200);
    assert.equal(await storagePut(t.url, bytes, t.headers), 412);
    const again = await tickets(a, "item-1", [{ id: "as-1", kind: "native", contentType: "application/octet-stream", byteLength: bytes.length }]);
    assert.deepEqual(again, { uploads: [], committed: ["as-1"] });
    const content = await fetch(`${base}/api/items/assets/content?itemId=item-1&assetId=as-1`, { headers: auth(a.token) });
    assert.deepEqual(Buffer.from(await content.arrayBuffer()), bytes);
    assert.equal((await fetch(`${base}/api/items/assets/content?itemId=item-1&assetId=none`, { headers: auth(a.token) })).status, 404);
  });

  test("an expired ticket is refused", async () => {
    const a = await account("user-a");
    await post("/__control/storage", { expireTickets: true });
    const { uploads } = await tickets(a, "item-2", [{ id: "as-2", kind: "native", contentType: "x", byteLength: 3 }]);
    assert.equal(await storagePut(uploads[0].url, Buffer.from("abc"), uploads[0].headers), 403);
  });

  test("storage answers over HTTPS with the test CA's leaf for the storage host", async () => {
    let dir = process.env.TANDRILL_TEST_CERTS;
    if (!dir || !existsSync(join(dir, "leaf.pem"))) {
      dir = mkdtempSync(join(tmpdir(), "fake-service-certs-"));
      execFileSync(new URL("../support/object-storage-certs", import.meta.url).pathname, [dir]);
    }
    const port = await service.listenStorageTls({ cert: readFileSync(join(dir, "leaf.pem")), key: readFileSync(join(dir, "leaf.key")) });
    const a = await account("user-a");
    const bytes = Buffer.from("over tls");
    const { uploads } = await tickets(a, "item-3", [{ id: "as-3", kind: "native", contentType: "x", byteLength: bytes.length }]);
    const tls = { port, ca: readFileSync(join(dir, "ca.pem")) };
    assert.equal(await storagePut(uploads[0].url, bytes, uploads[0].headers, { tls }), 200);
    assert.equal(await storagePut(uploads[0].url, bytes, uploads[0].headers, { tls }), 412);
    const untrusted = { port, ca: readFileSync(join(dir, "other-ca.pem")) };
    await assert.rejects(storagePut(uploads[0].url, bytes, uploads[0].headers, { tls: untrusted }));
  });
});
