// Object storage of the test bucket: upload tickets with signed, expiring
// virtual-hosted URLs, the PUT that checks them, and the stored sealed bytes.
import { createHmac, randomBytes, timingSafeEqual } from "node:crypto";
import { readFileSync } from "node:fs";

const deployment = JSON.parse(readFileSync(new URL("../../web/deployment.defaults.json", import.meta.url), "utf8")).test;
export const STORAGE_HOST = `${deployment.s3Buckets}.s3.${deployment.s3Region}.${deployment.storageDomain}`;
const SIGNING_KEY = randomBytes(32);
const TICKET_SECONDS = 900;

export function freshStorage() {
  return {
    objects: new Map(), // object key → Buffer
    expireNow: false, // issue tickets that have already expired
  };
}

const sign = (method, key, expires, length) =>
  createHmac("sha256", SIGNING_KEY).update(`${method}\n${key}\n${expires}\n${length}`).digest("base64url");
const signedOf = (url) => ({
  expires: url.searchParams.get("X-Tandrill-Expires") ?? "",
  length: url.searchParams.get("X-Tandrill-Length") ?? "",
  signature: url.searchParams.get("X-Tandrill-Signature") ?? "",
});

const objectKey = (userId, itemId, assetId) => `${encodeURIComponent(userId)}/${encodeURIComponent(itemId)}/${encodeURIComponent(assetId)}`;

/** POST "items/assets" {itemId, assets: [{id, kind, contentType, byteLength}]}. */
export function issueTickets(storage, userId, body) {
  if (typeof body?.itemId !== "string" || !Array.isArray(body?.assets)) return { status: 400, body: { error: "itemId and assets are required" } };
  const uploads = [];
  const committed = [];
  for (const a of body.assets) {
    if (typeof a?.id !== "string" || !Number.isInteger(a?.byteLength) || a.byteLength < 0)
      return { status: 400, body: { error: "each asset needs an id and a byteLength" } };
    const key = objectKey(userId, body.itemId, a.id);
    if (storage.objects.has(key)) {
      committed.push(a.id);
      continue;
    }
    const expires = storage.expireNow ? Math.floor(Date.now() / 1000) - 1 : Math.floor(Date.now() / 1000) + TICKET_SECONDS;
    const url = new URL(`https://${STORAGE_HOST}/${key}`);
    url.searchParams.set("X-Tandrill-Expires", String(expires));
    url.searchParams.set("X-Tandrill-Length", String(a.byteLength));
    url.searchParams.set("X-Tandrill-Signature", sign("PUT", key, expires, a.byteLength));
    uploads.push({
      assetId: a.id,
      url: url.href,
      contentType: typeof a.contentType === "string" ? a.contentType : "application/octet-stream",
      headers: { "if-none-match": "*", "content-length": String(a.byteLength) },
    });
  }
  return { status: 200, body: committed.length > 0 ? { uploads, committed } : { uploads } };
}

/** GET "items/assets/content?itemId&assetId": the stored sealed bytes. */
export function assetContent(storage, userId, query) {
  const bytes = storage.objects.get(objectKey(userId, query.get("itemId") ?? "", query.get("assetId") ?? ""));
  return bytes ?? null;
}

/** Whether a request is for the storage host (virtual-hosted, any port). */
export const isStorageRequest = (req) => (req.headers.host ?? "").split(":")[0] === STORAGE_HOST;

/** A storage request: {status, body?}. `bytes` is the request body. */
export function storageRequest(storage, method, url, headers, bytes) {
  const key = url.pathname.slice(1);
  if (method === "GET") {
    const stored = storage.objects.get(key);
    return stored ? { status: 200, bytes: stored } : { status: 404 };
  }
  if (method !== "PUT") return { status: 405 };
  const signed = signedOf(url);
  const given = Buffer.from(signed.signature);
  const want = Buffer.from(sign("PUT", key, signed.expires, signed.length));
  if (given.length !== want.length || !timingSafeEqual(given, want)) return { status: 403, text: "SignatureDoesNotMatch" };
  if (!(Number(signed.expires) >= Date.now() / 1000)) return { status: 403, text: "Request has expired" };
  if (headers["content-length"] !== signed.length || bytes.length !== Number(signed.length)) return { status: 400, text: "Content-Length does not match the ticket" };
  if (headers["if-none-match"] === "*" && storage.objects.has(key)) return { status: 412, text: "PreconditionFailed" };
  storage.objects.set(key, bytes);
  return { status: 200 };
}
