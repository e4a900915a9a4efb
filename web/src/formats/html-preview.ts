import type { RichItem } from "../model";
import { sanitizeRichHtml } from "../ui/sanitize";

const ASSET_SRC = /^tandrill-asset:([A-Za-z0-9_-]{1,64})$/;

export interface HtmlPreview {
  /** The sanitised HTML with the item's own images pointing at their preview URLs. */
  html: string;
  /** Asset id → URL of the images the HTML shows. */
  urls: Record<string, string>;
  consumedAssetIds: string[];
}

/**
 * The HTML of a rich item, ready to show. An image is shown only when it is
 * one of this item's images with a preview URL; an image that names another
 * copy's asset, or one not on this device, is replaced by a note.
 */
export function buildHtmlPreview(item: RichItem, urls: Readonly<Record<string, string>>, unavailableText: string): HtmlPreview {
  const sanitized = sanitizeRichHtml(item.html ?? "");
  const used: Record<string, string> = {};
  if (sanitized === "" || typeof document === "undefined") return { html: sanitized, urls: used, consumedAssetIds: [] };
  const template = document.createElement("template");
  template.innerHTML = sanitized;
  const own = new Set(item.images ?? []);
  for (const img of [...template.content.querySelectorAll("img")]) {
    const m = ASSET_SRC.exec(img.getAttribute("src") ?? "");
    if (!m) continue;
    const id = m[1]!;
    const url = Object.hasOwn(urls, id) ? urls[id] : undefined;
    if (own.has(id) && url) {
      used[id] = url;
      img.setAttribute("src", url);
    } else {
      const note = document.createElement("span");
      note.textContent = unavailableText;
      img.replaceWith(note);
    }
  }
  return { html: template.innerHTML, urls: used, consumedAssetIds: Object.keys(used) };
}
