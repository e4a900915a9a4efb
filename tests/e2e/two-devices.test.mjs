// Two programs, one account: A runs in this test's X session, B in a second
// session of its own (its own display, bus, HOME and keyring), and one fake
// service serves both. Each signs in without a browser: the token and the
// account key go to its keyring, and the page reloads. A copy made on A
// reaches B's history window through the change feed and a pull; a deletion
// follows the same road.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";

import { FAKE_SERVICE, addFakeAccount, addFakeSession, controlFakeFeed, fakeServiceLog, resetFakeService } from "../fake-service/control.mjs";
import { STORAGE_HOST } from "../fake-service/storage.mjs";
import { startCapture, startCapturingProgram, stopOwners, until, xclip } from "./clipboard.mjs";
import { png } from "./images.mjs";
import { signIn as signInAs, startSecondSession } from "./two-devices.mjs";
import { enterApp, invokeFromPage } from "./webdriver.mjs";

const program = process.env.TANDRILL_PROGRAM;
const support = process.env.TANDRILL_SUPPORT;
const home = process.env.HOME;
const certs = process.env.TANDRILL_TEST_CERTS;
const clipboardRootA = path.join(process.env.XDG_DATA_HOME ?? path.join(home, ".local/share"), "app.tandrill.desktop", "clipboard");
const USER = "user-two-devices";
const TOKEN_A = "two-devices-token-a";
const TOKEN_B = "two-devices-token-b";

let a;
let b;
let accountKey;
let sessionB; // {DBUS_SESSION_BUS_ADDRESS, DISPLAY, HOME} of B's session
let stopB;

/** An object as the fake's storage host serves it (the host is told by the Host header). */
const storedObject = (key) =>
  new Promise((resolve, reject) => {
    const url = new URL(FAKE_SERVICE);
    const req = http.request({ host: url.hostname, port: url.port, path: key, headers: { host: STORAGE_HOST } }, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () => (res.statusCode === 200 ? resolve(Buffer.concat(chunks)) : reject(new Error(`storage GET ${res.statusCode}`))));
    });
    req.on("error", reject);
    req.end();
  });

const signIn = (driver, token) => signInAs(driver, { token, userId: USER, accountKey });
const cardIn = (driver, id) => driver.run(`return !!document.querySelector('article[data-item-id="${id}"]');`);
const storedIn = async (driver) => (await invokeFromPage(driver, "items_get_page", { request: {}, filter: {} })).items;

before(async () => {
  assert.ok(certs, "TANDRILL_TEST_CERTS must name the test certificates");
  await resetFakeService();
  const account = await addFakeAccount(USER, "two@example.test", TOKEN_A);
  accountKey = account.accountKey;
  await addFakeSession(TOKEN_B, USER);
  // Both programs put sealed asset bytes to the fake's HTTPS storage port.
  process.env.TANDRILL_TEST_CA_FILE = path.join(certs, "ca.pem");
  process.env.TANDRILL_TEST_CONNECT_TO = `:443:127.0.0.1:${process.env.TANDRILL_FAKE_STORAGE_TLS_PORT ?? 3443}`;

  a = await startCapturingProgram("a-data");
  await signIn(a, TOKEN_A);
  await startCapture(a, home);

  const second = await startSecondSession({ support, scratch: home, dataDir: path.join(home, "b-data") });
  b = second.driver;
  stopB = second.stop;
  sessionB = second.session;
  await b.newSession(program, ["--automation"]);
  await enterApp(b);
  await signIn(b, TOKEN_B);
});

after(async () => {
  stopOwners();
  await Promise.all([a?.stop(), stopB?.()]);
});

let copy;
let assetKeys = [];

test("a text copied on A appears as a card in B's history window, delivered by the change feed", async () => {
  const text = `made on A ${Date.now()}`;
  const file = path.join(home, "two-devices-text");
  fs.writeFileSync(file, text);
  xclip("text/plain", file);
  copy = await until("A's copy", async () => (await storedIn(a)).find((i) => i.text === text));
  await until("the card in B", () => cardIn(b, copy.id), 60000);

  const log = await fakeServiceLog();
  const pushIndex = log.findIndex((e) => e.route === "sync/push" && (e.body?.items ?? []).some((i) => i.id === copy.id));
  assert.ok(pushIndex >= 0, "A pushed the copy");
  assert.equal(log[pushIndex].authorization, `Bearer ${TOKEN_A}`);
  const change = log.findIndex((e, i) => i > pushIndex && e.route === "feed:frame" && e.type === "change");
  assert.ok(change > pushIndex, "a change frame went out after the push");
  const pullB = log.findIndex((e, i) => i > change && e.route === "sync/pull" && e.authorization === `Bearer ${TOKEN_B}`);
  assert.ok(pullB > change, "B pulled after the change frame");
  // B never sends the copy back.
  assert.ok(
    log.every((e) => e.route !== "sync/push" || e.authorization !== `Bearer ${TOKEN_B}` || !(e.body?.items ?? []).some((i) => i.id === copy.id)),
  );
});

test("deleting the copy on A removes the card in B", async () => {
  assert.ok(copy, "the first test made the copy");
  await invokeFromPage(a, "items_delete", { request: { itemIds: [copy.id] } });
  await until("the card gone in B", async () => !(await cardIn(b, copy.id)), 60000);
});

test("a PNG copied on A goes out sealed through A's outbox, and B shows it and keeps the plain bytes", async () => {
  const bytes = png(29, 17, 0x42);
  const known = new Set((await storedIn(a)).map((i) => i.id));
  const file = path.join(home, "two-devices.png");
  fs.writeFileSync(file, bytes);
  xclip("image/png", file);
  const image = await until("A's image copy", async () =>
    (await storedIn(a)).find((i) => typeof i.image === "string" && i.image.startsWith("asset:") && !known.has(i.id)),
  );
  const assetId = image.image.slice("asset:".length);
  await until("A's asset key", async () => {
    const stored = (await storedIn(a)).find((i) => i.id === image.id);
    assetKeys = Object.values(stored?.assetKeys ?? {});
    return assetKeys.length > 0;
  });
  await until("the card in B", () => cardIn(b, image.id), 60000);
  // A keeps the image as its capture stored it; B must end up with the same bytes.
  const keptA = fs.readFileSync(path.join(clipboardRootA, "copies", image.id, assetId));
  const rootB = path.join(sessionB.HOME, ".local/share/app.tandrill.desktop/clipboard");
  const keptB = path.join(rootB, "copies", image.id, assetId);
  await until("B's downloaded bytes", () => fs.existsSync(keptB) && fs.statSync(keptB).size === keptA.length, 60000);
  assert.deepEqual(fs.readFileSync(keptB), keptA);

  // What storage holds is sealed: 29 bytes longer, and not the PNG.
  const log = await fakeServiceLog();
  const put = log.find((e) => e.method === "PUT" && e.route.startsWith("storage:") && e.route.endsWith(`/${image.id}/${assetId}`));
  assert.ok(put, "A put the asset");
  assert.equal(put.byteLength, keptA.length + 29);
  const stored = await storedObject(put.route.slice("storage:".length));
  assert.equal(stored.length, keptA.length + 29);
  assert.ok(!stored.includes(keptA.subarray(0, 16)), "the stored object does not carry the PNG");
  const outboxA = path.join(clipboardRootA, "outbox");
  assert.deepEqual(fs.existsSync(outboxA) ? fs.readdirSync(outboxA) : [], []);

  await invokeFromPage(a, "items_delete", { request: { itemIds: [image.id] } });
  await until("B's copy folder removed", () => !fs.existsSync(path.join(rootB, "copies", image.id)), 60000);
});

test("each page opened its socket from its own origin, and neither page saw a content policy violation", async () => {
  const log = await fakeServiceLog();
  const upgrades = log.filter((e) => e.route === "feed:upgrade");
  assert.ok(upgrades.length >= 2, `two sockets at least, saw ${upgrades.length}`);
  assert.ok(upgrades.every((e) => e.origin === "tandrill://localhost"), JSON.stringify(upgrades.map((e) => e.origin)));
  assert.ok(log.some((e) => e.route === "feed:authenticate" && e.issued && e.accepted));
  assert.ok(log.some((e) => e.route === "items/events/heartbeat"));
  for (const driver of [a, b]) assert.deepEqual(await driver.run("return window.violations ?? [];"), []);
});

test("after the service closes B's socket, B asks for a new ticket and authenticates again", async () => {
  const authenticated = async () => (await fakeServiceLog()).filter((e) => e.route === "feed:authenticate" && e.accepted).length;
  const before = await authenticated();
  const closed = await controlFakeFeed({ userId: USER, close: { code: 1011, reason: "test" } });
  assert.ok(closed.closed >= 1, "a live socket was closed");
  await until("a new authenticate", async () => (await authenticated()) >= before + 2, 90000);
});

test("each keyring holds its own session token and the account key", () => {
  const lookup = (env, args) => spawnSync("secret-tool", ["lookup", ...args], { encoding: "utf8", env: { ...process.env, ...env } });
  for (const [env, token] of [
    [{}, TOKEN_A],
    [sessionB, TOKEN_B],
  ]) {
    const stored = lookup(env, ["service", "app.tandrill.desktop", "username", "session_token"]);
    assert.equal(stored.stdout.trim(), token, stored.stderr);
    const key = lookup(env, ["service", "app.tandrill.desktop", "username", "account_key"]);
    assert.deepEqual(JSON.parse(key.stdout), { userId: USER, ak: accountKey });
  }
});

test("no log file of either program holds a token, a key or a storage URL's query", async () => {
  assert.ok(assetKeys.length > 0, "the image copy carried its asset key");
  const logs = (root) => {
    const out = [];
    const walk = (dir) => {
      for (const entry of fs.existsSync(dir) ? fs.readdirSync(dir, { withFileTypes: true }) : []) {
        const p = path.join(dir, entry.name);
        if (entry.isDirectory()) walk(p);
        else if (/\.log(\.\d+)?$/.test(entry.name)) out.push(p);
      }
    };
    walk(root);
    return out;
  };
  const files = [...logs(home), ...logs(sessionB.HOME)];
  assert.ok(files.length > 0, "the programs write logs");
  for (const file of files) {
    const text = fs.readFileSync(file, "utf8");
    for (const secret of [TOKEN_A, TOKEN_B, accountKey, ...assetKeys, "X-Tandrill-Signature"])
      assert.ok(!text.includes(secret), `${file} holds a secret`);
  }
});
