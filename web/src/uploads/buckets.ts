// The bucket setting of the upload policy, read at build time too: a bad
// value fails the build with the message the program would give.
export type BucketSetting = { mode: "unset" } | { mode: "any" } | { mode: "named"; buckets: string[] };

export function isValidBucketName(name: string): boolean {
  if (!/^[a-z0-9][a-z0-9.-]{1,61}[a-z0-9]$/.test(name)) return false;
  if (name.includes("..")) return false;
  if (/^\d+\.\d+\.\d+\.\d+$/.test(name)) return false;
  return !["xn--", "sthree-", "amzn-s3-demo-"].some((p) => name.startsWith(p));
}

export function parseBucketSetting(text: string, region: string): BucketSetting {
  const parts = text.split(/[\s,]+/).filter((p) => p.length > 0);
  if (parts.length === 0) return { mode: "unset" };
  if (parts.length === 1 && parts[0] === "*") return { mode: "any" };
  for (const p of parts) if (!isValidBucketName(p)) throw new Error(`TANDRILL_S3_BUCKETS has an invalid bucket name: ${JSON.stringify(p)}`);
  if (region.trim() === "") throw new Error("TANDRILL_S3_REGION is required when TANDRILL_S3_BUCKETS names buckets");
  return { mode: "named", buckets: [...new Set(parts)] };
}
