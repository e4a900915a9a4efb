// Which image values a preview may load. A local handle is read from the
// asset store; anything else only as an absolute https address, so that no
// other scheme or address reaches an image source.
import { localAssetRef } from "../../lib/item";

export type ImageSource = { kind: "asset"; assetId: string } | { kind: "url"; url: string } | null;

export function imageSource(value: unknown): ImageSource {
  if (typeof value !== "string" || value.length === 0) return null;
  if (value.startsWith("asset:")) {
    const id = localAssetRef(value);
    return id ? { kind: "asset", assetId: id } : null;
  }
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return null;
  }
  return url.protocol === "https:" ? { kind: "url", url: url.href } : null;
}
