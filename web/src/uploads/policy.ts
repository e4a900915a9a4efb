// The upload policy: which ticket URLs and headers an asset upload may use at
// all. Object storage URLs are checked against the deployment's bucket list
// and region; a local storage endpoint is accepted only in development builds.
import { UploadError, type UploadTicket } from "../desktop/upload";
import { parseBucketSetting, isValidBucketName } from "./buckets";

export { isValidBucketName, parseBucketSetting, type BucketSetting } from "./buckets";

export const MAX_UPLOAD_BYTES = 8 * 1024 * 1024 + 29;
export const ALLOWED_HEADERS: readonly string[] = ["if-none-match", "content-length"];

export interface UploadPolicy {
  maxBytes: number;
  allowedHeaders: readonly string[];
  httpsOnly: boolean;
  isAllowedUrl(url: string): boolean;
}

export interface UploadPolicyOptions {
  /** The bucket setting as text: names split at white space and commas, or a single "*". */
  buckets: string;
  region: string;
  /** The storage service's domain, after "s3." or "s3.<region>.". */
  storageDomain: string;
  /** Development builds only: plain http is allowed and the local endpoint below. */
  developmentBuild?: boolean;
  localEndpoint?: { url: string; bucket: string } | null;
}

const REGION = /^[a-z]{2}(-[a-z]+)+-\d+$/;
const ENCODED = /%(2e|2f|5c)/i;
const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** The bucket and region of an object-storage URL, or null when it is not one. */
export function objectStorageTarget(raw: string, storageDomain: string): { bucket: string; region: string } | null {
  let url: URL;
  try {
    url = new URL(raw);
  } catch {
    return null;
  }
  if (url.protocol !== "https:" || url.port !== "" || url.username || url.password) return null;
  if (ENCODED.test(url.pathname)) return null;
  // The raw path, before the URL parser resolves dot segments away.
  const rawPath = raw.slice(raw.indexOf(url.host) + url.host.length).split(/[?#]/)[0] ?? "";
  const segments = rawPath.split("/").slice(1);
  if (segments.some((s) => s === "." || s === "..")) return null;
  const host = new RegExp(`^(?:(.+)\\.)?s3(?:\\.([^.]+))?\\.${escapeRe(storageDomain.toLowerCase())}$`).exec(url.hostname);
  if (!host) return null;
  const region = host[2] ?? "us-east-1";
  if (!REGION.test(region)) return null;
  let bucket: string;
  if (host[1] !== undefined) {
    bucket = host[1];
    if (segments.join("/") === "") return null;
  } else {
    bucket = segments[0] ?? "";
    if (segments.slice(1).join("/") === "") return null;
  }
  return isValidBucketName(bucket) ? { bucket, region } : null;
}

function isLocalEndpointUrl(raw: string, endpoint: { url: string; bucket: string }): boolean {
  let url: URL;
  let base: URL;
  try {
    url = new URL(raw);
    base = new URL(endpoint.url);
  } catch {
    return false;
  }
  if (url.origin !== base.origin || /%(2f|5c|2e)/i.test(url.pathname)) return false;
  const segments = url.pathname.split("/").slice(1);
  return segments[0] === endpoint.bucket && segments.slice(1).join("/") !== "";
}

export function createUploadPolicy(options: UploadPolicyOptions): UploadPolicy {
  const setting = parseBucketSetting(options.buckets, options.region);
  const dev = options.developmentBuild === true;
  const local = dev ? (options.localEndpoint ?? null) : null;
  return {
    maxBytes: MAX_UPLOAD_BYTES,
    allowedHeaders: ALLOWED_HEADERS,
    httpsOnly: !dev,
    isAllowedUrl(url) {
      if (local && isLocalEndpointUrl(url, local)) return true;
      if (setting.mode === "unset") return false;
      const target = objectStorageTarget(url, options.storageDomain);
      if (!target) return false;
      if (setting.mode === "any") return true;
      return target.region === options.region && setting.buckets.includes(target.bucket);
    },
  };
}

const hasLineBreak = (s: string) => /[\r\n]/.test(s);

/** Throws "denied" unless the ticket keeps to the policy. */
export function checkTicket(ticket: UploadTicket, policy: UploadPolicy): void {
  const deny = () => {
    throw new UploadError("denied");
  };
  if (ticket.strategy !== "put" || ticket.method !== "PUT") deny();
  if (!Number.isSafeInteger(ticket.maxBytes) || ticket.maxBytes < 0 || ticket.maxBytes > policy.maxBytes) deny();
  let url: URL;
  try {
    url = new URL(ticket.url);
  } catch {
    return deny();
  }
  if (policy.httpsOnly ? url.protocol !== "https:" || url.port !== "" : url.protocol !== "https:" && url.protocol !== "http:") deny();
  if (url.username || url.password || !policy.isAllowedUrl(ticket.url)) deny();
  if (typeof ticket.contentType !== "string" || ticket.contentType === "" || hasLineBreak(ticket.contentType)) deny();
  const seen = new Set<string>();
  for (const [name, value] of Object.entries(ticket.headers ?? {})) {
    const lower = name.toLowerCase();
    if (seen.has(lower) || !policy.allowedHeaders.includes(lower) || typeof value !== "string" || hasLineBreak(value)) deny();
    seen.add(lower);
    if (lower === "content-length" && (!/^\d+$/.test(value) || Number(value) !== ticket.maxBytes)) deny();
    if (lower === "if-none-match" && value !== "*") deny();
  }
}
