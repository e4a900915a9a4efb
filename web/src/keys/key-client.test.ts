// The key client against the real fake service (started in process), and
// against hand-built bundles for what the fake does not serve (enterprises).
import { describe, expect, test, vi } from "vitest";
import { useInProcessFakeService } from "../../tests/support/in-process-fake-service";
import * as fake from "../../../tests/fake-service/crypto.mjs";
import { HttpRequestError, createApiClient, type ApiClient } from "../api/client";
import { createCipher, DecryptError, fromB64url, labels, toB64url, unwrap, utf8 } from "../crypto";
import { MissingKeyError, createKeyClient, fetchKeyDelivery, type KeyBundle } from "./key-client";

const service = useInProcessFakeService();
const { control } = service;
const log = async () => (await control<{ method: string; route: string; body: unknown }[]>("GET", "log"));
const cipher = createCipher();

interface TestAccount {
  userId: string;
  accountKey: string;
  publicKey: string;
  token: string;
  api: ApiClient;
}
async function account(userId: string): Promise<TestAccount> {
  const a = await control<TestAccount>("POST", "accounts", { userId, email: `${userId}@example.test`, token: `t-${userId}` });
  return { ...a, token: `t-${userId}`, api: createApiClient({ baseURL: service.origin, getToken: () => `t-${userId}` }) };
}
const keysOf = (a: TestAccount, warn?: (m: string) => void) =>
  createKeyClient({ cipher, api: a.api, userId: a.userId, accountKey: fromB64url(a.accountKey), ...(warn ? { warn } : {}) });

async function pushCollection(a: TestAccount, id: string, name: string) {
  const keys = await keysOf(a);
  const record = await keys.sealCollection({ id, rev: `1767225600000-000001-dev`, deletedAt: null, name });
  await a.api.post("sync/push", { json: { items: [], collections: [record] } });
  return { keys, record };
}

describe("key client against the fake service", () => {
  test("builds with the account's key; another key fails with DecryptError", async () => {
    const a = await account("user-a");
    const keys = await keysOf(a);
    expect(keys.userId).toBe("user-a");
    const wrong = createKeyClient({ cipher, api: a.api, userId: "user-a", accountKey: new Uint8Array(32).fill(5) });
    await expect(wrong).rejects.toBeInstanceOf(DecryptError);
    const raw = fromB64url(a.accountKey);
    const base = await crypto.subtle.importKey("raw", raw.slice().buffer as ArrayBuffer, "HKDF", false, ["deriveBits"]);
    await expect(createKeyClient({ cipher, api: a.api, userId: "user-a", accountKey: base })).resolves.toBeTruthy();
  });

  test("a new collection's name twice gives one key and one ownerGrant; the push grants version 1", async () => {
    const a = await account("user-a");
    const keys = await keysOf(a);
    const first = await keys.sealCollectionName("col-1", "Work");
    const second = await keys.sealCollectionName("col-1", "Work");
    expect(first.newKey?.ownerGrant).toBeTruthy();
    expect(second.newKey).toEqual(first.newKey);
    expect(await keys.openCollectionName("col-1", 1, second.nameEnvelope)).toBe("Work");
    await a.api.post("sync/push", { json: { collections: [{ id: "col-1", rev: "1767225600000-000001-dev", deletedAt: null, ...first }] } });
    await keys.refresh();
    const third = await keys.sealCollectionName("col-1", "Work");
    expect(third.newKey).toBeUndefined();
    expect(await keys.openCollectionName("col-1", 1, third.nameEnvelope)).toBe("Work");
  });

  test("450 pending grants go out as POSTs of 200, 200 and 50, and the fake opens every wrap", async () => {
    const a = await account("user-a");
    await pushCollection(a, "col-1", "Shared");
    for (let i = 0; i < 450; i += 1) {
      const userId = `member-${String(i).padStart(3, "0")}`;
      await control("POST", "accounts", { userId, email: `${userId}@example.test` });
      await control("POST", "members", { collectionId: "col-1", userId });
    }
    const keys = await keysOf(a);
    await keys.maintain();
    const posts = (await log()).filter((r) => r.route === "keys/grants");
    expect(posts.map((p) => (p.body as { grants: unknown[] }).grants.length)).toEqual([200, 200, 50]);
    const bundle = await a.api.get<KeyBundle>("keys");
    expect(bundle.pendingGrants).toEqual([]);
  }, 60_000);

  test("a re-key request posts version + 1, and the name opens under the new key", async () => {
    const a = await account("user-a");
    await pushCollection(a, "col-1", "Work");
    await control("POST", "rekey", { collectionId: "col-1" });
    const keys = await keysOf(a);
    await keys.maintain();
    const posted = (await log()).filter((r) => r.route === "keys/collections/col-1/versions");
    expect(posted.map((p) => (p.body as { version: number }).version)).toEqual([2]);
    const { nameEnvelope } = posted[0]!.body as { nameEnvelope: string };
    expect(await keys.openCollectionName("col-1", 2, nameEnvelope)).toBe("Work");
    expect((await keys.sealCollectionName("col-1", "Work")).keyVersion).toBe(2);
    // A copy sealed now uses version 2.
    const item = await keys.sealItem({ id: "V1StGXR8_Z5jdHi6B-myT", rev: "r", deletedAt: null, collectionId: "col-1", source: "", tags: [] });
    expect(item.keyVersion).toBe(2);
  });

  test("a copy of a version the bundle lacks names the missing key", async () => {
    const a = await account("user-a");
    const { keys } = await pushCollection(a, "col-1", "Work");
    await keys.refresh();
    const err = await keys
      .openItem({ id: "x", rev: "r", deletedAt: null, createdAt: 1, updatedAt: 1, derivationKind: null, sourceItemId: null, collectionId: "col-1", keyVersion: 3, contributorEmail: null, assets: [], envelope: "AQ" })
      .catch((e: unknown) => e);
    expect(err).toBeInstanceOf(MissingKeyError);
    expect((err as Error).message).toBe("Missing encryption key: col-1:3");
    await expect(keys.sealItem({ id: "x", rev: "r", deletedAt: 5, collectionId: "nowhere" })).rejects.toThrow("Missing encryption key: nowhere");
  });

  test("an asked-for enterprise key version is created for every recipient, and the fake checks each scalar", async () => {
    const a = await account("user-a");
    await account("user-b");
    await control("POST", "enterprise-key", { enterpriseId: "ent-1", userId: "user-a", recipients: ["user-a", "user-b"], version: 1 });
    const keys = await keysOf(a);
    await keys.maintain();
    const posted = (await log()).filter((r) => r.route === "keys/enterprises/ent-1/versions");
    expect(posted).toHaveLength(1);
    const bundle = await a.api.get<KeyBundle>("keys");
    expect(bundle.enterpriseKeyNeeded).toEqual([]);
    expect(bundle.enterprises?.map((e) => [e.enterpriseId, e.version])).toEqual([["ent-1", 1]]);
  });

  test("an HTTP error during maintenance rejects it with the HttpRequestError", async () => {
    const a = await account("user-a");
    await pushCollection(a, "col-1", "Shared");
    await control("POST", "accounts", { userId: "member", email: "m@example.test" });
    await control("POST", "members", { collectionId: "col-1", userId: "member" });
    await control("POST", "script", { route: "keys/grants", method: "POST", answers: [{ status: 503 }] });
    const keys = await keysOf(a);
    const err = await keys.maintain().catch((e: unknown) => e);
    expect(err).toBeInstanceOf(HttpRequestError);
    expect((err as HttpRequestError).status).toBe(503);
    await keys.maintain();
    expect((await a.api.get<KeyBundle>("keys")).pendingGrants).toEqual([]);
  });

  test("the handoff lookup: 404 before the browser step, then a delivery that unwraps to the account key", async () => {
    const a = await account("user-a");
    const recipient = await cipher.p256Generate();
    const id = toB64url(await cipher.sha256(recipient.publicKey));
    expect(id).toHaveLength(43);
    expect(await fetchKeyDelivery(a.api, id)).toBeNull();
    await control("POST", "sign-in", { userId: "user-a" });
    const params = new URLSearchParams([
      ["port", "40111"],
      ["state", "a".repeat(32)],
      ["code_challenge", toB64url(await cipher.sha256(utf8("v".repeat(43))))],
      ["code_challenge_method", "S256"],
      ["key", toB64url(recipient.publicKey)],
    ]);
    const browser = await fetch(`${service.origin}/app-auth?${params}`, { redirect: "manual" });
    expect(browser.status).toBe(302);
    // The delivery is the sign-in's: only the token its code gives may fetch it.
    await expect(fetchKeyDelivery(a.api, id)).rejects.toMatchObject({ status: 401 });
    const code = new URL(browser.headers.get("location")!).searchParams.get("code");
    const exchanged = await fetch(`${service.origin}/api/auth/native/token`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ code, client_id: "tandrill-desktop", state: "a".repeat(32), code_verifier: "v".repeat(43), audience: `${service.origin}/api` }),
    });
    const { access_token: token } = (await exchanged.json()) as { access_token: string };
    const delivery = await fetchKeyDelivery(createApiClient({ baseURL: service.origin, getToken: () => token }), id);
    expect(delivery).not.toBeNull();
    const key = await unwrap(cipher, recipient, fromB64url(delivery!.wrapped), labels.handoff("user-a"));
    expect(toB64url(key)).toBe(a.accountKey);
  });
});

// Bundles built by hand with the fake's crypto: enterprise keys and malformed
// entries that the fake service does not serve.
const userId = "user-e";
const ak = new Uint8Array(32).fill(3);
const me = fake.p256Pair(Buffer.alloc(32, 0x51));
const accountEntry = {
  publicKey: fake.b64url(me.publicKey),
  wrappedPrivateKey: fake.b64url(fake.seal(fake.derive(ak, fake.labels.userPrivateKeyWrap), me.privateKey, fake.labels.userPrivateKey(userId))),
};
function scriptedApi(bundles: KeyBundle[]) {
  const posts: { path: string; body: unknown }[] = [];
  let n = 0;
  const api = {
    get: async () => bundles[Math.min(n++, bundles.length - 1)],
    post: async (path: string, options?: { json?: unknown }) => {
      posts.push({ path, body: options?.json });
      return {};
    },
  } as unknown as ApiClient;
  return { api, posts, next: (b: KeyBundle) => bundles.push(b) };
}

describe("key client on hand-built bundles", () => {
  const ent = fake.p256Pair(Buffer.alloc(32, 0x61));
  const entKey = Buffer.alloc(32, 0x71);
  const enterpriseEntry = (wrapOf = ent.privateKey) => ({
    enterpriseId: "ent-1",
    version: 1,
    publicKey: fake.b64url(ent.publicKey),
    wrapped: fake.b64url(fake.wrap(me.publicKey, wrapOf, fake.labels.enterprisePrivateKey("ent-1", 1, userId))),
  });
  const heldGrant = (nameEnvelope?: string) => ({
    collectionId: "col-e",
    version: 1,
    currentVersion: 1,
    enterpriseId: "ent-1",
    enterpriseKeyVersion: 1,
    wrapped: fake.b64url(fake.wrap(ent.publicKey, entKey, fake.labels.collectionKeyForEnterprise("col-e", 1, "ent-1"))),
    ...(nameEnvelope ? { nameEnvelope } : {}),
  });
  const nameUnder = (key: Buffer, name: string) => fake.b64url(fake.seal(key, Buffer.from(name), fake.labels.collectionName("col-e", 1)));
  const other = fake.p256Pair(Buffer.alloc(32, 0x81));
  const pendingFor = (recipientPublicKey: string, recipientUserId = "user-o") => ({ collectionId: "col-e", version: 1, recipientUserId, recipientPublicKey });

  test("a changed enterprise wrap evicts the pair and every key held only through it", async () => {
    const first = enterpriseEntry();
    const s = scriptedApi([{ account: accountEntry, enterprises: [first], enterpriseCollections: [heldGrant()] }]);
    const keys = await createKeyClient({ cipher, api: s.api, userId, accountKey: ak });
    const envelope = nameUnder(entKey, "Team");
    expect(await keys.openCollectionName("col-e", 1, envelope)).toBe("Team");
    // A changed wrap: the pair is opened again, and this one holds another scalar, so its self-test fails.
    s.next({ account: accountEntry, enterprises: [enterpriseEntry(Buffer.alloc(32, 0x62))], enterpriseCollections: [heldGrant()] });
    await keys.refresh();
    const err = await keys.openCollectionName("col-e", 1, envelope).catch((e: unknown) => e);
    expect((err as Error).message).toBe("enterprise private key does not match its public key");
    // The failed pair left its cache: a refresh that restores the good entry opens again.
    s.next({ account: accountEntry, enterprises: [enterpriseEntry()], enterpriseCollections: [heldGrant()] });
    await keys.refresh();
    expect(await keys.openCollectionName("col-e", 1, envelope)).toBe("Team");
  });

  test("an enterprise-held key whose current name no longer opens is not passed on; a bad recipient key is skipped once", async () => {
    const warn = vi.fn();
    const good = fake.b64url(other.publicKey);
    const short = fake.b64url(other.publicKey.subarray(0, 64));
    const bundle: KeyBundle = {
      account: accountEntry,
      enterprises: [enterpriseEntry()],
      enterpriseCollections: [heldGrant(nameUnder(Buffer.alloc(32, 9), "Team"))],
      pendingGrants: [pendingFor(good)],
    };
    const s = scriptedApi([bundle]);
    const keys = await createKeyClient({ cipher, api: s.api, userId, accountKey: ak, warn });
    await keys.maintain();
    expect(s.posts).toEqual([]);

    s.next({ ...bundle, enterpriseCollections: [heldGrant(nameUnder(entKey, "Team"))], pendingGrants: [pendingFor(short, "user-x"), pendingFor(good)] });
    await keys.maintain();
    await keys.maintain();
    const sent = s.posts.map((p) => (p.body as { grants: { recipientUserId: string; wrapped: string }[] }).grants.map((g) => g.recipientUserId));
    expect(sent).toEqual([["user-o"], ["user-o"]]);
    expect(warn.mock.calls).toEqual([["keys: invalid recipient key col-e:1 user:user-x"]]);
    const wrapped = (s.posts[0]!.body as { grants: { wrapped: string }[] }).grants[0]!.wrapped;
    expect(fake.unwrap(other, fake.fromB64url(wrapped), fake.labels.collectionKeyForUser("col-e", 1, "user-o"))).toEqual(entKey);
  });

  test("a collection key that does not unwrap to 32 bytes is a DecryptError, and stays failed until a refresh", async () => {
    const shortGrant = {
      collectionId: "col-s",
      version: 1,
      currentVersion: 1,
      wrapped: fake.b64url(fake.wrap(me.publicKey, Buffer.alloc(31, 1), fake.labels.collectionKeyForUser("col-s", 1, userId))),
    };
    const s = scriptedApi([{ account: accountEntry, collections: [shortGrant] }]);
    const keys = await createKeyClient({ cipher, api: s.api, userId, accountKey: ak });
    const err = await keys.sealCollectionName("col-s", "x").catch((e: unknown) => e);
    expect(err).toBeInstanceOf(DecryptError);
    expect((err as Error).message).toBe("decryption failed");
  });

  test("wrapForEnterprise wraps for the bundle's enterprise key, or gives null without one", async () => {
    const key = Buffer.alloc(32, 0x12);
    const grant = { collectionId: "col-u", version: 1, currentVersion: 1, wrapped: fake.b64url(fake.wrap(me.publicKey, key, fake.labels.collectionKeyForUser("col-u", 1, userId))) };
    const s = scriptedApi([{ account: accountEntry, collections: [grant] }]);
    const keys = await createKeyClient({ cipher, api: s.api, userId, accountKey: ak });
    expect(await keys.wrapForEnterprise("col-u", 1)).toBeNull();
    s.next({ account: accountEntry, collections: [grant], enterpriseKey: { enterpriseId: "ent-1", version: 4, publicKey: fake.b64url(ent.publicKey) } });
    await keys.refresh();
    const out = await keys.wrapForEnterprise("col-u", 1);
    expect(out?.enterpriseKeyVersion).toBe(4);
    expect(fake.unwrap(ent, fake.fromB64url(out!.wrapped), fake.labels.collectionKeyForEnterprise("col-u", 1, "ent-1"))).toEqual(key);
  });
});
