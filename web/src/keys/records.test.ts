// Sealing and opening sync records against the golden record vectors, with
// the key bundle built by the fake service's own crypto.
import { describe, expect, test } from "vitest";
import vectors from "../../tests/fixtures/crypto-vectors.json";
import * as fake from "../../../tests/fake-service/crypto.mjs";
import type { ApiClient } from "../api/client";
import { createCipher, DecryptError, fromB64url, labels, toB64url, utf8 } from "../crypto";
import { sealWithIv } from "../crypto/envelope";
import { createKeyClient, type KeyBundle } from "./key-client";
import { assetManifest, wireManifest, type SealedItemRecord } from "./records";

const hex = (s: string) => Uint8Array.from(s.match(/../g) ?? [], (b) => parseInt(b, 16));
const R = vectors.records;
const userId = "user_1";
const accountKey = fromB64url(R.accountKey);
const pair = fake.p256Pair(Buffer.alloc(32, 0x44));

/** A bundle of this test account holding `grants` {collectionId, version, currentVersion, key}. */
function bundleWith(grants: { collectionId: string; version: number; currentVersion: number; key: Uint8Array }[]): KeyBundle {
  return {
    account: {
      publicKey: fake.b64url(pair.publicKey),
      wrappedPrivateKey: fake.b64url(fake.seal(fake.derive(accountKey, fake.labels.userPrivateKeyWrap), pair.privateKey, fake.labels.userPrivateKey(userId))),
    },
    collections: grants.map((g) => ({
      collectionId: g.collectionId,
      version: g.version,
      currentVersion: g.currentVersion,
      wrapped: fake.b64url(fake.wrap(pair.publicKey, g.key, fake.labels.collectionKeyForUser(g.collectionId, g.version, userId))),
    })),
  };
}
const apiOf = (bundle: KeyBundle): ApiClient => ({ get: async () => bundle }) as unknown as ApiClient;
const collectionKey = fromB64url(R.collection.collectionKey);
const withIv = (iv: Uint8Array) => createCipher({ random: (n) => (n === 12 ? iv.slice() : crypto.getRandomValues(new Uint8Array(n))) });
const client = (grants = [{ collectionId: "col_1", version: 2, currentVersion: 2, key: collectionKey }]) =>
  createKeyClient({ cipher: withIv(hex(R.iv)), api: apiOf(bundleWith(grants)), userId, accountKey });

describe("record vectors", () => {
  test("a default copy seals to the vector byte for byte and opens back", async () => {
    const keys = await client();
    const record = await keys.sealItem(R.item.snapshot as never);
    expect(JSON.stringify(record)).toBe(JSON.stringify(R.item.record));
    const opened = await keys.openItem(record);
    const { assetKeys: _none, ...payload } = { ...R.item.snapshot, collectionId: "default" } as Record<string, unknown>;
    expect(opened).toEqual(payload);
    // The payload inside keeps its key order.
    const inner = fake.open(fake.derive(accountKey, fake.labels.itemsKey), fake.fromB64url(record.envelope!), fake.labels.item(record.id, "default"));
    expect(Object.keys(JSON.parse(inner.toString("utf8")))).toEqual([
      "source", "text", "image", "contentType", "subType", "sourceApp", "itemSource", "files", "codeLanguage", "richContent", "sourceLanguage", "targetLanguage", "tags",
    ]);
  });

  test("a tombstone has no assets and no envelope, and opens without any key to the defaults", async () => {
    const keys = await client([]);
    const record = await keys.sealItem(R.tombstone.snapshot as never);
    expect(JSON.stringify(record)).toBe(JSON.stringify(R.tombstone.record));
    expect([record.assets, record.envelope]).toEqual([[], null]);
    const opened = await keys.openItem({ ...record, collectionId: "col_gone", keyVersion: 9 });
    expect(opened).toEqual({
      source: "", text: null, image: null, contentType: null, subType: null, sourceApp: null, itemSource: null, files: null,
      codeLanguage: null, richContent: null, sourceLanguage: null, targetLanguage: null, tags: [],
      id: record.id, rev: record.rev, deletedAt: record.deletedAt, createdAt: record.createdAt, updatedAt: record.updatedAt,
      derivationKind: null, sourceItemId: null, collectionId: "col_gone", contributorEmail: null,
    });
  });

  test("a collection seals to the vector (no newKey under an existing grant) and opens to its name", async () => {
    const keys = await client();
    const record = await keys.sealCollection(R.collection.snapshot as never);
    expect(JSON.stringify(record)).toBe(JSON.stringify(R.collection.record));
    expect(await keys.openCollection(record)).toEqual(R.collection.snapshot);
    const tomb = await keys.sealCollection({ ...R.collection.snapshot, deletedAt: 5 } as never);
    expect([tomb.keyVersion, tomb.nameEnvelope, "name" in tomb]).toEqual([2, "", false]);
    expect((await keys.openCollection(tomb)).name).toBe("");
    const unknownTomb = await keys.sealCollection({ id: "col_x", rev: "r", deletedAt: 5, name: "x" });
    expect(unknownTomb.keyVersion).toBe(1);
  });

  test("a collection copy round-trips under the collection key and its key reference", async () => {
    const keys = await client();
    const snapshot = { ...R.item.snapshot, collectionId: "col_1", contributorEmail: "a@example.test" };
    const record = await keys.sealItem(snapshot as never);
    expect([record.collectionId, record.keyVersion]).toEqual(["col_1", 2]);
    expect(fake.open(collectionKey, fake.fromB64url(record.envelope!), fake.labels.item(record.id, "col_1:2")).length).toBeGreaterThan(0);
    expect(await keys.openItem(record)).toMatchObject({ collectionId: "col_1", contributorEmail: "a@example.test", text: R.item.snapshot.text });
  });
});

describe("record errors", () => {
  const itemsKey = fake.derive(accountKey, fake.labels.itemsKey);
  const cipher = createCipher();
  const sealedPayload = async (bytes: Uint8Array, id = "x") =>
    toB64url(await sealWithIv(cipher, itemsKey, bytes, labels.item(id, "default"), new Uint8Array(12)));
  const base = R.item.record as SealedItemRecord;

  test("missing envelope, wrong key version, and payloads that are not a copy", async () => {
    const keys = await client();
    await expect(keys.openItem({ ...base, envelope: null })).rejects.toThrow("Missing item envelope");
    await expect(keys.openItem({ ...base, keyVersion: 1 })).rejects.toThrow("Invalid item key version");
    await expect(keys.openItem({ ...base, collectionId: "col_1", keyVersion: 0 })).rejects.toThrow("Invalid item key version");
    const bad: [string, Uint8Array][] = [
      ["source not a string", utf8(JSON.stringify({ source: 1, tags: [] }))],
      ["tags not an array", utf8(JSON.stringify({ source: "", tags: "a" }))],
      ["not JSON", utf8("{source")],
      ["invalid UTF-8", Uint8Array.of(0x22, 0xc3, 0x28, 0x22)],
    ];
    for (const [name, bytes] of bad) {
      const err = await keys.openItem({ ...base, id: "x", envelope: await sealedPayload(bytes) }).catch((e: unknown) => e);
      expect(err, name).toBeInstanceOf(DecryptError);
      expect((err as Error).message, name).toBe("Invalid item envelope");
    }
    const otherLabel = await keys.openItem({ ...base, envelope: await sealedPayload(utf8("{}"), "y") }).catch((e: unknown) => e);
    expect((otherLabel as Error).message).toBe("decryption failed");
  });

  test("a name that does not open or decode is an invalid collection envelope", async () => {
    const keys = await client();
    const notUtf8 = toB64url(await sealWithIv(cipher, collectionKey, Uint8Array.of(0xff), labels.collectionName("col_1", 2), new Uint8Array(12)));
    for (const envelope of [notUtf8, R.collection.record.nameEnvelope.slice(0, -2), "AQ=="]) {
      const err = await keys.openCollectionName("col_1", 2, envelope).catch((e: unknown) => e);
      expect(err).toBeInstanceOf(DecryptError);
      expect((err as Error).message).toBe("invalid collection envelope");
    }
  });
});

describe("asset manifest", () => {
  test("an image copy has one preview entry without byteLength, pushed as 29 bytes", () => {
    const snapshot = { id: "i", rev: "r", image: "asset:img_1", richContent: null };
    expect(assetManifest(snapshot)).toEqual([{ id: "img_1", kind: "preview", contentType: "image/png" }]);
    expect(wireManifest(snapshot)).toEqual([{ id: "img_1", byteLength: 29 }]);
    expect(assetManifest({ ...snapshot, image: "asset:bad id" })).toEqual([]);
  });

  test("rich assets then files; a repeated id replaces the earlier entry in its place", () => {
    const snapshot = {
      id: "i",
      rev: "r",
      image: "asset:ignored",
      richContent: { assets: [{ id: "a", kind: "native", contentType: "text/html", byteLength: 10 }, { id: "b", kind: "preview", contentType: "image/png", byteLength: 5 }] },
      files: [{ assetId: "a", byteLength: 99 }],
    };
    expect(assetManifest(snapshot)).toEqual([
      { id: "a", kind: "native", contentType: "application/octet-stream", byteLength: 99 },
      { id: "b", kind: "preview", contentType: "image/png", byteLength: 5 },
    ]);
  });
});
