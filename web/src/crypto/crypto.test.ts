// The envelope formats against the golden vectors that the fake service's
// independent node:crypto code wrote, and the fake opening what this code seals.
import { describe, expect, test } from "vitest";
import vectors from "../../tests/fixtures/crypto-vectors.json";
import * as fake from "../../../tests/fake-service/crypto.mjs";
import labelFile from "./context-labels.json";
import {
  DecryptError,
  ECDH_WRAP_LABEL,
  ENTERPRISE_KEY_CHECK_LABEL,
  ITEMS_KEY_LABEL,
  LABEL_PREFIX,
  USER_PRIVATE_KEY_WRAP_LABEL,
  createCipher,
  derive,
  fromB64url,
  labels,
  open,
  seal,
  sealWithIv,
  toB64url,
  unwrap,
  utf8,
  wrap,
  type Cipher,
} from "./index";

const hex = (s: string) => Uint8Array.from(s.match(/../g) ?? [], (b) => parseInt(b, 16));
const toHex = (b: Uint8Array) => Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
const cipher = createCipher();

/** A cipher whose IVs and ephemeral pairs come from the given queues. */
function fixedCipher(ivs: Uint8Array[], pairs: { privateKey: Uint8Array; publicKey: Uint8Array }[] = []): Cipher {
  return createCipher({
    random: (n) => {
      const next = ivs.shift();
      if (!next || next.length !== n) throw new Error(`no fixed ${n} random bytes left`);
      return next;
    },
    p256Generate: async () => {
      const next = pairs.shift();
      if (!next) throw new Error("no fixed pair left");
      return next;
    },
  });
}

describe("context labels", () => {
  test("each has the length its kind fixes, starts with the prefix, and all are distinct", () => {
    expect(LABEL_PREFIX).toHaveLength(12);
    const rows: [string, number][] = [
      [ECDH_WRAP_LABEL, 21],
      [ITEMS_KEY_LABEL, 25],
      [USER_PRIVATE_KEY_WRAP_LABEL, 28],
      [ENTERPRISE_KEY_CHECK_LABEL, 32],
      [labels.userPrivateKey("U"), 16 + 1],
      [labels.item("I", "default"), 17 + "I|default".length],
      [labels.collectionName("C", 1), 28 + "C|1".length],
      [labels.collectionKeyForUser("C", 1, "U"), 15 + "C|1".length + 6 + 1],
      [labels.collectionKeyForEnterprise("C", 1, "E"), 15 + "C|1".length + 12 + 1],
      [labels.enterprisePrivateKey("E", 1, "U"), 15 + "E|1|U".length],
      [labels.handoff("U"), 20 + 1],
      [labels.asset("A"), 18 + 1],
    ];
    for (const [label, length] of rows) {
      expect(label, label).toHaveLength(length);
      expect(label.startsWith(LABEL_PREFIX)).toBe(true);
      expect(label).toMatch(/^[\x20-\x7e]+$/);
    }
    expect(new Set(rows.map(([l]) => l)).size).toBe(rows.length);
    expect(Object.keys(labelFile.fixed).length + Object.keys(labelFile.parametrised).length).toBe(12);
  });

  test("the fake service builds the same texts from the same file", () => {
    const same: [string, string][] = [
      [ECDH_WRAP_LABEL, fake.labels.ecdhWrap],
      [ITEMS_KEY_LABEL, fake.labels.itemsKey],
      [USER_PRIVATE_KEY_WRAP_LABEL, fake.labels.userPrivateKeyWrap],
      [ENTERPRISE_KEY_CHECK_LABEL, fake.labels.enterpriseKeyCheck],
      [labels.item("i", "c:2"), fake.labels.item("i", "c:2")],
      [labels.collectionKeyForUser("c", 2, "u"), fake.labels.collectionKeyForUser("c", 2, "u")],
      [labels.collectionKeyForEnterprise("c", 2, "e"), fake.labels.collectionKeyForEnterprise("c", 2, "e")],
      [labels.enterprisePrivateKey("e", 2, "u"), fake.labels.enterprisePrivateKey("e", 2, "u")],
    ];
    for (const [ours, theirs] of same) expect(ours).toBe(theirs);
  });
});

describe("published vectors through the Cipher", () => {
  test("HKDF (RFC 5869 A.1), AES-256-GCM (case 16), ECDH P-256 (RFC 5903)", async () => {
    const h = vectors.rfc5869;
    expect(toHex(await cipher.hkdf(hex(h.ikm), hex(h.salt), hex(h.info), h.length))).toBe(h.okm);
    expect(h.okm.startsWith("3cb25f25") && h.okm.endsWith("5865")).toBe(true);

    const g = vectors.gcm;
    const sealed = await cipher.aesGcmSeal(hex(g.key), hex(g.iv), hex(g.plaintext), hex(g.aad));
    expect(toHex(sealed)).toBe(g.ciphertext + g.tag);
    expect(g.tag).toBe("76fc6ece0f4e1768cddf8853bb2d551b");
    expect(toHex(await cipher.aesGcmOpen(hex(g.key), hex(g.iv), sealed, hex(g.aad)))).toBe(g.plaintext);

    const e = vectors.rfc5903;
    expect(toHex(await cipher.p256Derive(hex(e.i), hex(e.gi), hex(e.gr)))).toBe(e.shared);
    expect(toHex(await cipher.p256Derive(hex(e.r), hex(e.gr), hex(e.gi)))).toBe(e.shared);
    expect(e.shared.startsWith("d6840f6b") && e.shared.endsWith("9442de")).toBe(true);
  });

  test("an off-curve point is refused; a malformed own key is a TypeError", async () => {
    const e = vectors.rfc5903;
    await expect(cipher.p256Derive(hex(e.i), hex(e.gi), hex(vectors.offCurvePoint))).rejects.toThrow();
    for (const own of [hex(e.gi).subarray(0, 64), Uint8Array.of(0x03, ...hex(e.gi).subarray(1))])
      await expect(cipher.p256Derive(hex(e.i), own, hex(e.gr))).rejects.toThrow(new TypeError("invalid P-256 public key"));
  });

  test("recipientKeyId is the base64url SHA-256 of the raw point", async () => {
    const r = vectors.recipientKeyId;
    expect(toB64url(await cipher.sha256(fromB64url(r.publicKey)))).toBe(r.id);
    expect(r.id).toBe("hJ1kyl5iDXYC1a-KG4nV7NxfGxcV83Dmfr08ryD-1uQ");
  });

  test("p256Generate gives a 65-byte point and its 32-byte scalar, usable with p256Derive", async () => {
    const a = await cipher.p256Generate();
    const b = await cipher.p256Generate();
    expect([a.publicKey.length, a.publicKey[0], a.privateKey.length]).toEqual([65, 4, 32]);
    expect(toHex(fake.p256Pair(a.privateKey).publicKey)).toBe(toHex(a.publicKey));
    expect(toHex(await cipher.p256Derive(a.privateKey, a.publicKey, b.publicKey))).toBe(
      toHex(await cipher.p256Derive(b.privateKey, b.publicKey, a.publicKey)),
    );
  });
});

describe("envelopes", () => {
  const key = hex(vectors.sealed.key);
  const iv = hex(vectors.sealed.iv);

  test("sealWithIv reproduces every sealed vector, and open gives the plaintext back", async () => {
    for (const c of vectors.sealed.cases) {
      const envelope = await sealWithIv(cipher, key, fromB64url(c.plaintext), c.label, iv);
      expect(toB64url(envelope), c.label).toBe(c.envelope);
      expect(toB64url(await open(cipher, key, envelope, c.label))).toBe(c.plaintext);
    }
    const empty = vectors.sealed.cases.find((c) => c.plaintext === "" && c.label === labels.asset("A"));
    expect(empty?.envelope).toBe("AQABAgMEBQYHCAkKC7tKIGwNxtbLSzfh0Hib2T8");
  });

  test("the 8 MiB envelope has the vector's length and digest", async () => {
    const l = vectors.large;
    const pattern = new Uint8Array(l.length);
    for (let n = 0; n < pattern.length; n += 1) pattern[n] = n % 251;
    const envelope = await sealWithIv(cipher, key, pattern, l.label, iv);
    expect(envelope.length).toBe(l.envelopeLength);
    expect(toHex(await cipher.sha256(envelope))).toBe(l.sha256);
  });

  test("wrap reproduces the wrapped vectors with fixed ephemeral pairs, and unwrap opens them", async () => {
    const e = vectors.rfc5903;
    const pairs: Record<string, { privateKey: Uint8Array; publicKey: Uint8Array }> = {
      [e.i]: { privateKey: hex(e.i), publicKey: hex(e.gi) },
      [e.r]: { privateKey: hex(e.r), publicKey: hex(e.gr) },
    };
    for (const w of vectors.wrapped) {
      const c = fixedCipher([hex(w.iv)], [pairs[w.ephemeral]!]);
      const envelope = await wrap(c, fromB64url(w.recipientPublicKey), fromB64url(w.plaintext), w.label);
      expect(toB64url(envelope)).toBe(w.envelope);
      expect(toB64url(await unwrap(cipher, pairs[w.recipient]!, envelope, w.label))).toBe(w.plaintext);
    }
    const first = vectors.wrapped[0]!;
    expect(fromB64url(first.envelope)).toHaveLength(127);
    expect(first.envelope.startsWith("AgTa0LZTlCIc")).toBe(true);
  });

  test("derive gives the vector's items key and private-key wrap key, from bytes and from a non-extractable key", async () => {
    const a = vectors.accountKeys;
    const raw = fromB64url(a.accountKey);
    const base = await crypto.subtle.importKey("raw", raw.slice().buffer as ArrayBuffer, "HKDF", false, ["deriveBits"]);
    for (const input of [raw, base]) {
      expect(toB64url(await derive(cipher, input, ITEMS_KEY_LABEL))).toBe(a.itemsKey);
      expect(toB64url(await derive(cipher, input, USER_PRIVATE_KEY_WRAP_LABEL))).toBe(a.userPrivateKeyWrapKey);
    }
  });

  test("the fake opens what this code seals and wraps with random IVs and pairs", async () => {
    const recipient = fake.p256Pair();
    for (const c of vectors.sealed.cases) {
      const plain = fromB64url(c.plaintext);
      const sealed = await seal(cipher, key, plain, c.label);
      expect(toHex(fake.open(key, sealed, c.label))).toBe(toHex(plain));
      const wrapped = await wrap(cipher, recipient.publicKey, plain, c.label);
      expect(toHex(fake.unwrap(recipient, wrapped, c.label))).toBe(toHex(plain));
    }
  });
});

describe("bad input", () => {
  const key = hex(vectors.sealed.key);
  const label = labels.asset("A");
  const expectDecrypt = async (p: Promise<unknown>, message: string) => {
    const err = await p.then(
      () => null,
      (e: unknown) => e,
    );
    expect(err).toBeInstanceOf(DecryptError);
    expect((err as Error).message).toBe(message);
    expect((err as Error).name).toBe("DecryptError");
  };

  test("sealed format: length, tag byte and every part of the envelope", async () => {
    const good = await seal(cipher, key, utf8("hello"), label);
    const emptySealed = await seal(cipher, key, new Uint8Array(), label);
    expect(emptySealed).toHaveLength(29);
    expect(await open(cipher, key, emptySealed, label)).toHaveLength(0);
    await expectDecrypt(open(cipher, key, emptySealed.subarray(0, 28), label), "unsupported sealed format");
    await expectDecrypt(open(cipher, key, Uint8Array.of(0x02, ...good.subarray(1)), label), "unsupported sealed format");
    const flips: [string, number][] = [
      ["IV", 1],
      ["ciphertext", 13],
      ["tag", good.length - 1],
    ];
    for (const [, at] of flips) {
      const bad = good.slice();
      bad[at]! ^= 0x01;
      await expectDecrypt(open(cipher, key, bad, label), "decryption failed");
    }
    await expectDecrypt(open(cipher, key, good, labels.asset("B")), "decryption failed");
    await expectDecrypt(open(cipher, new Uint8Array(32).fill(9), good, label), "decryption failed");
    const twice = await seal(cipher, key, utf8("hello"), label);
    expect(toHex(twice)).not.toBe(toHex(good));
  });

  test("wrapped format: too short, wrong tag, off-curve ephemeral point", async () => {
    const recipient = await cipher.p256Generate();
    const good = await wrap(cipher, recipient.publicKey, utf8("k"), label);
    await expectDecrypt(unwrap(cipher, recipient, good.subarray(0, 65), label), "unsupported wrapped format");
    await expectDecrypt(unwrap(cipher, recipient, Uint8Array.of(0x01, ...good.subarray(1)), label), "unsupported wrapped format");
    const offCurve = good.slice();
    offCurve.set(hex(vectors.offCurvePoint), 1);
    await expectDecrypt(unwrap(cipher, recipient, offCurve, label), "invalid ephemeral key");
    await expectDecrypt(unwrap(cipher, recipient, good, labels.asset("B")), "decryption failed");
    const other = await cipher.p256Generate();
    await expectDecrypt(unwrap(cipher, other, good, label), "decryption failed");
  });

  test("base64url: strict on input, unpadded on output", () => {
    for (const bad of ["AQ==", "AQ=", "a+b", "a/b", "ab c", " ab", "ab\n", "é", "A"])
      expect(() => fromB64url(bad), JSON.stringify(bad)).toThrow(new TypeError("invalid base64url"));
    for (let n = 0; n < 7; n += 1) {
      const bytes = Uint8Array.from({ length: n }, (_, i) => 0xf8 + i);
      const text = toB64url(bytes);
      expect(text).toBe(Buffer.from(bytes).toString("base64url"));
      expect(text).not.toContain("=");
      expect(toHex(fromB64url(text))).toBe(toHex(bytes));
    }
  });
});

describe("the shared vector table", () => {
  test("passes on Node's WebCrypto, as it must on every platform's", async () => {
    const { runVectorTable } = await import("../../tests/fixtures/crypto-table");
    const results = await runVectorTable();
    expect(results.length).toBeGreaterThan(15);
    expect(results.filter((r) => !r.ok)).toEqual([]);
  });
});

describe("curve check", () => {
  test("known points are on the curve; a changed coordinate, the off-curve vector and coordinates past p are not", async () => {
    const { isOnCurve } = await import("./cipher");
    const e = vectors.rfc5903;
    expect([isOnCurve(hex(e.gi)), isOnCurve(hex(e.gr))]).toEqual([true, true]);
    for (let i = 0; i < 5; i += 1) expect(isOnCurve((await cipher.p256Generate()).publicKey)).toBe(true);
    const moved = hex(e.gi);
    moved[64]! ^= 1;
    const pastP = Uint8Array.of(4, ...new Uint8Array(32).fill(0xff), ...hex(e.gi).subarray(33));
    for (const bad of [moved, hex(vectors.offCurvePoint), pastP, hex(e.gi).subarray(0, 64)]) expect(isOnCurve(bad)).toBe(false);
  });

  test("the Cipher refuses an off-curve peer itself, whatever the platform's import does", async () => {
    const e = vectors.rfc5903;
    await expect(cipher.p256Derive(hex(e.i), hex(e.gi), hex(vectors.offCurvePoint))).rejects.toThrow("peer key is not a P-256 point");
  });
});
