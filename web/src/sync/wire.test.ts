// The sync wire and the sealing remote against the real fake service, started
// in process on a free port.
import { describe, expect, test, vi } from "vitest";
import { useInProcessFakeService } from "../../tests/support/in-process-fake-service";
import { createApiClient, type ApiClient } from "../api/client";
import { createCipher, fromB64url } from "../crypto";
import { createKeyClient, type KeyClient } from "../keys/key-client";
import type { ItemSnapshot } from "../store";
import { createSealingRemote } from "./sealing-remote";
import { PULL_MALFORMED, PUSH_MALFORMED, createSyncWire } from "./wire";

const fake = useInProcessFakeService();
const { control } = fake;
type Logged = { method: string; route: string; body: { items?: unknown[]; collections?: unknown[] } };
const log = () => control<Logged[]>("GET", "log");
const pushShapes = async () =>
  (await log()).filter((e) => e.route === "sync/push").map((e) => [e.body.items?.length ?? 0, e.body.collections?.length ?? 0]);

const cipher = createCipher();
async function account(userId: string): Promise<{ api: ApiClient; keys: KeyClient }> {
  const a = await control<{ accountKey: string }>("POST", "accounts", { userId, email: `${userId}@example.test`, token: `t-${userId}` });
  const api = createApiClient({ baseURL: fake.origin, getToken: () => `t-${userId}` });
  return { api, keys: await createKeyClient({ cipher, api, userId, accountKey: fromB64url(a.accountKey) }) };
}

let serial = 0;
function snapshot(fields: Partial<ItemSnapshot> = {}): ItemSnapshot {
  serial += 1;
  const id = `item${String(serial).padStart(17, "0")}`;
  return {
    id,
    rev: `1767225600000-${String(serial).padStart(6, "0")}-dev`,
    deletedAt: null,
    createdAt: 1767225600000,
    updatedAt: 1767225600000,
    derivationKind: null,
    sourceItemId: null,
    collectionId: "default",
    contributorEmail: null,
    source: "",
    text: `copy ${serial}`,
    tags: [],
    ...fields,
  };
}

describe("sync wire", () => {
  test("a push over the size limit halves: items first with the collections, then the rest", async () => {
    const { api, keys } = await account("user-a");
    const wire = createSyncWire(api);
    const items = await Promise.all([snapshot(), snapshot(), snapshot()].map((s) => keys.sealItem(s)));
    const collections = await Promise.all(
      ["col-a", "col-b"].map((id) => keys.sealCollection({ id, rev: "1767225600000-000001-dev", deletedAt: null, name: id })),
    );
    const size = (i: unknown[], c: unknown[]) => JSON.stringify({ items: i, collections: c }).length;

    // The whole push is too large; two items with both collections fit.
    await control("POST", "limits", { requestBytes: size(items.slice(0, 2), collections) });
    const reply = await wire.push(items, { collections });
    expect(reply).toEqual({ applied: 5, stale: [], rejected: [] });
    expect(await pushShapes()).toEqual([[3, 2], [2, 2], [1, 0]]);

    // Now the first half is too large as well, and splits into (1 + 2) and (1).
    await control("POST", "reset", {});
    const b = await account("user-b");
    const wireB = createSyncWire(b.api);
    const itemsB = await Promise.all([snapshot(), snapshot(), snapshot()].map((s) => b.keys.sealItem(s)));
    const collectionsB = await Promise.all(
      ["col-c", "col-d"].map((id) => b.keys.sealCollection({ id, rev: "1767225600000-000001-dev", deletedAt: null, name: id })),
    );
    await control("POST", "limits", { requestBytes: size(itemsB.slice(0, 1), collectionsB) });
    expect((await wireB.push(itemsB, { collections: collectionsB })).applied).toBe(5);
    expect(await pushShapes()).toEqual([[3, 2], [2, 2], [1, 2], [1, 0], [1, 0]]);
  });

  test("a single record over the limit comes back rejected as too_large", async () => {
    const { api, keys } = await account("user-a");
    const item = await keys.sealItem(snapshot({ text: "x".repeat(4_000) }));
    await control("POST", "limits", { requestBytes: 1_000 });
    expect(await createSyncWire(api).push([item])).toEqual({ applied: 0, stale: [], rejected: [{ id: item.id, reason: "too_large" }] });
  });

  test.each([
    ["push", { applied: "1", stale: [], rejected: [] }, PUSH_MALFORMED],
    ["push", { applied: 1, stale: [3], rejected: [] }, PUSH_MALFORMED],
    ["push", { applied: 1, stale: [], rejected: [{ id: "a" }] }, PUSH_MALFORMED],
    ["push", [], PUSH_MALFORMED],
    ["pull", { next: "1", hasMore: false }, PULL_MALFORMED],
    ["pull", { items: [], next: 1, hasMore: false }, PULL_MALFORMED],
    ["pull", { items: [], next: "1", hasMore: "no" }, PULL_MALFORMED],
    ["pull", { items: [], next: "1", hasMore: false, collections: {} }, PULL_MALFORMED],
  ])("a malformed %s reply %j fails with its text", async (kind, body, text) => {
    const { api } = await account("user-a");
    await control("POST", "script", { route: `sync/${kind}`, answer: { status: 200, body } });
    const wire = createSyncWire(api);
    const call = kind === "push" ? wire.push([]) : wire.pull(null, 500);
    await expect(call).rejects.toThrow(text);
  });

  test("pull sends the cursor, or 0 from the beginning, with the limit", async () => {
    const { api } = await account("user-a");
    const wire = createSyncWire(api);
    const first = await wire.pull(null, 500);
    await wire.pull(first.next, 7);
    const pulls = (await control<{ route: string; url: string }[]>("GET", "log")).filter((e) => e.route === "sync/pull");
    expect(pulls.map((e) => new URL(e.url, fake.origin).searchParams.toString())).toEqual(["since=0&limit=500", `since=${encodeURIComponent(first.next)}&limit=7`]);
  });
});

describe("sealing remote", () => {
  test("pushed copies come back opened on another device of the account", async () => {
    const a = await account("user-a");
    const remote = createSealingRemote({ wire: createSyncWire(a.api), keys: a.keys });
    const copies = [snapshot({ text: "hello", tags: ["t"] }), snapshot({ deletedAt: 1767225601000 })];
    expect(await remote.push(copies, { collections: [] })).toEqual({ applied: 2, stale: [], rejected: [] });
    const pushed = (await log()).length;
    const page = await remote.pull(null, 500);
    expect(page.hasMore).toBe(false);
    const byId = new Map(page.items.map((i) => [i.id, i]));
    expect(byId.get(copies[0]!.id)).toMatchObject({ text: "hello", tags: ["t"], source: "" });
    expect(byId.get(copies[1]!.id)).toMatchObject({ deletedAt: 1767225601000, text: null, tags: [] });
    // Only default-collection copies and no collections: no key refresh.
    expect((await log()).slice(pushed).map((e) => e.route)).toEqual(["sync/pull"]);
  });

  test("a re-key by another member gives one refresh, a re-seal and a second push, with the replies merged", async () => {
    const a = await account("user-a");
    await account("user-b");
    const remote = createSealingRemote({ wire: createSyncWire(a.api), keys: a.keys });
    await remote.push([], { collections: [{ id: "col-1", rev: "1767225600000-000001-dev", deletedAt: null, name: "Work" }] });
    await control("POST", "members", { collectionId: "col-1", userId: "user-b" });
    await a.keys.maintain();
    await control("POST", "rekey-as", { collectionId: "col-1", byUserId: "user-b", forUserId: "user-a" });
    const before = (await log()).length;

    const inCollection = snapshot({ collectionId: "col-1" });
    const plain = snapshot();
    const reply = await remote.push([inCollection, plain], { collections: [] });
    expect(reply).toEqual({ applied: 2, stale: [], rejected: [] });
    const after = (await log()).slice(before);
    const pushes = after.filter((e) => e.route === "sync/push");
    expect(pushes.map((e) => e.body.items?.length)).toEqual([2, 1]);
    const between = after.slice(after.indexOf(pushes[0]!), after.indexOf(pushes[1]!));
    expect(between.filter((e) => e.route === "keys").length).toBe(1);
    const stored = await control<{ record: { keyVersion: number } }>("POST", "read-record", { userId: "user-a", id: inCollection.id });
    expect(stored.record.keyVersion).toBe(2);
  });

  test("an undecryptable copy is dropped and warned about once per text", async () => {
    const a = await account("user-a");
    const good = await a.keys.sealItem(snapshot());
    const bad = { ...(await a.keys.sealItem(snapshot())), envelope: good.envelope };
    await a.api.post("sync/push", { json: { items: [good, bad], collections: [] } });
    const warn = vi.fn();
    const remote = createSealingRemote({ wire: createSyncWire(a.api), keys: a.keys, warn });
    expect((await remote.pull(null, 500)).items.map((i) => i.id)).toEqual([good.id]);
    expect((await remote.pull(null, 500)).items.map((i) => i.id)).toEqual([good.id]);
    expect(warn.mock.calls).toEqual([[`sync: undecryptable item ${bad.id}`]]);
  });

  test("a record that is not an envelope at all fails the pull", async () => {
    const a = await account("user-a");
    const record = { ...(await a.keys.sealItem(snapshot())), envelope: null };
    await control("POST", "script", { route: "sync/pull", answer: { status: 200, body: { items: [record], next: "1", hasMore: false } } });
    const remote = createSealingRemote({ wire: createSyncWire(a.api), keys: a.keys, warn: () => undefined });
    await expect(remote.pull(null, 500)).rejects.toThrow("Missing item envelope");
  });
});
