// Dropped (or pasted) content turned into a capture of the same shape as a
// native one: files within fixed limits, a link, or a page fragment whose
// images are inlined as PNG previews. Nothing here touches the disk; the
// desktop port below stages the bytes and hands the capture on.
import type { RichClipboardContent } from "../lib/item";
import type { SkippedFileCounts } from "../desktop/skipped";

export const MAX_FILES = 128;
export const MAX_FILE_BYTES = 8 * 1024 * 1024;
export const MAX_TOTAL_BYTES = 32 * 1024 * 1024;
export const MAX_INLINE_IMAGES = 12;
export const MAX_INLINE_BYTES = MAX_TOTAL_BYTES / 2;
export const MAX_IMAGE_SIDE = 1600;
export const MAX_IMAGE_PIXELS = 16_000_000;
export const IMAGE_DECODE_MS = 8000;
export const MAX_HTML_CHARS = 8 * 1024 * 1024;

export const NO_SUPPORTED_CONTENT = "There is no supported content to save";

/** One file of a transfer; `File` satisfies it. */
export interface TransferFile {
  readonly name: string;
  readonly type: string;
  readonly size: number;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export interface Transfer {
  files: readonly TransferFile[];
  text: string | null;
  html: string | null;
  uriList: string | null;
}

export interface CapturedFile {
  name: string;
  mimeType: string | null;
  byteLength: number;
  assetId: string;
}

export type DroppedCapture = {
  text: string | null;
  image: string | null;
  richContent: RichClipboardContent | null;
  captureId: string | null;
  localAssets: Record<string, string>;
  sourceApp: null;
  files: CapturedFile[] | null;
};

export interface DropResult {
  captureId: string;
  capture: DroppedCapture;
  bytes: Map<string, Uint8Array>;
  skipped: Required<SkippedFileCounts>;
}

/** Decodes an image and encodes it as PNG, its longer side at most `maxSide`; null when it cannot. */
export type RenderPng = (source: string | Blob, maxSide: number | null) => Promise<Uint8Array | null>;

export interface DropDeps {
  newId: () => string;
  /** The rich HTML sanitiser of the previews. */
  sanitize: (html: string) => string;
  renderPng: RenderPng;
}

/** A transfer from the platform's DataTransfer; an empty flavour counts as absent. */
export function transferOf(data: DataTransfer): Transfer {
  const flavour = (type: string) => {
    const value = data.getData(type);
    return value === "" ? null : value;
  };
  return { files: Array.from(data.files ?? []), text: flavour("text/plain"), html: flavour("text/html"), uriList: flavour("text/uri-list") };
}

const MIME_TYPE = /^[a-z0-9][a-z0-9!#$&^_.+-]{0,126}\/[a-z0-9][a-z0-9!#$&^_.+-]{0,126}$/i;
const IMAGE_TYPES = ["avif", "bmp", "gif", "jpeg", "png", "webp"];
const IMAGE_EXTENSIONS = /\.(avif|bmp|gif|jpe?g|png|webp)$/i;
const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const RESERVED_NAME = /^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$/;
// Control characters, path and shell-special characters, and the invisible
// marks that can make a name read differently from what it is.
const UNSAFE_CHAR = /[\u0000-\u001f\u007f-\u009f/\\<>:|?*"\u200b-\u200f\u202a-\u202e\u2060-\u2064\u2066-\u2069\ufeff]/g;

const utf8 = new TextEncoder();
const byteLength = (text: string) => utf8.encode(text).length;

export function isPng(bytes: Uint8Array): boolean {
  return bytes.length >= PNG_SIGNATURE.length && PNG_SIGNATURE.every((b, i) => bytes[i] === b);
}

/** Cuts a text to whole characters of at most `max` UTF-8 bytes. */
function cutToBytes(text: string, max: number): string {
  let out = "";
  let used = 0;
  for (const ch of text) {
    const n = byteLength(ch);
    if (used + n > max) break;
    out += ch;
    used += n;
  }
  return out;
}

export function sanitizeFileName(name: string): string {
  let base = name.slice(Math.max(name.lastIndexOf("/"), name.lastIndexOf("\\")) + 1);
  base = base.replace(UNSAFE_CHAR, "_");
  base = base.replace(/^ +/, "").replace(/[ .]+$/, "");
  if (base === "" || /^_+$/.test(base)) base = "file";
  let extension = "";
  const dot = base.lastIndexOf(".");
  if (dot > 0 && byteLength(base.slice(dot + 1)) <= 16) {
    extension = base.slice(dot);
    base = base.slice(0, dot);
  }
  const stem = base.split(".")[0]!.replace(/ +$/, "").toUpperCase();
  if (RESERVED_NAME.test(stem)) base = "_" + base;
  return cutToBytes(base, 255 - byteLength(extension)) + extension;
}

function mimeTypeOf(type: string): string | null {
  return MIME_TYPE.test(type) ? type.toLowerCase() : null;
}

function linkOf(uriList: string | null): string | null {
  for (const line of (uriList ?? "").split(/\r?\n/)) {
    const t = line.trim();
    if (/^https?:\/\//i.test(t)) return t;
  }
  return null;
}

function isImageFile(file: TransferFile): boolean {
  const type = file.type.toLowerCase();
  return IMAGE_TYPES.some((t) => type === `image/${t}`) || IMAGE_EXTENSIONS.test(file.name);
}

/** The text content of markup, with what never shows as text taken out. */
function textContentOf(html: string): string | null {
  const doc = new DOMParser().parseFromString(html, "text/html");
  for (const el of doc.querySelectorAll("script, style, iframe, frame, frameset, object, embed, noscript, template")) el.remove();
  const text = doc.body?.textContent ?? "";
  return text.trim() === "" ? null : text;
}

/** A checked PNG within the per-file limit, else null. */
function acceptablePng(bytes: Uint8Array | null): Uint8Array | null {
  if (!bytes || bytes.length === 0 || bytes.length > MAX_FILE_BYTES || !isPng(bytes)) return null;
  return bytes;
}

async function inlineImages(html: string, deps: DropDeps): Promise<{ html: string; images: Map<string, Uint8Array> }> {
  const doc = new DOMParser().parseFromString(html, "text/html");
  const candidates: { el: Element; src: string }[] = [];
  for (const el of doc.querySelectorAll("img")) {
    let src = (el.getAttribute("src") ?? "").trim();
    if (src.startsWith("//")) src = "https:" + src;
    if (!/^https:\/\//i.test(src) && !/^data:image\//i.test(src)) continue;
    candidates.push({ el, src });
    if (candidates.length === MAX_INLINE_IMAGES) break;
  }
  const rendered = await Promise.all(
    candidates.map(({ src }) => deps.renderPng(src, MAX_IMAGE_SIDE).then(acceptablePng, () => null)),
  );
  const images = new Map<string, Uint8Array>();
  let total = 0;
  rendered.forEach((png, i) => {
    if (!png || total + png.length > MAX_INLINE_BYTES) return;
    total += png.length;
    const id = deps.newId();
    images.set(id, png);
    candidates[i]!.el.setAttribute("src", `tandrill-asset:${id}`);
    candidates[i]!.el.removeAttribute("srcset");
  });
  return images.size === 0 ? { html, images } : { html: doc.body.innerHTML, images };
}

interface Markup {
  text: string | null;
  rich: { content: RichClipboardContent; bytes: Map<string, Uint8Array> } | null;
}

async function markupOf(transfer: Transfer, deps: DropDeps): Promise<Markup | null> {
  const link = linkOf(transfer.uriList);
  let sanitized: string | null = null;
  let images = new Map<string, Uint8Array>();
  if (transfer.html !== null && transfer.html.length <= MAX_HTML_CHARS) {
    const inlined = await inlineImages(transfer.html, deps);
    sanitized = deps.sanitize(inlined.html);
    for (const [id, png] of inlined.images) if (!sanitized.includes(`tandrill-asset:${id}`)) inlined.images.delete(id);
    images = inlined.images;
  }
  const text = transfer.text ?? link ?? (sanitized !== null ? textContentOf(sanitized) : null);
  if (text === null && sanitized === null) return null;
  if (sanitized === null) return { text, rich: null };
  const htmlBytes = utf8.encode(sanitized);
  if (htmlBytes.length > MAX_FILE_BYTES) return { text, rich: null };
  const htmlId = deps.newId();
  const bytes = new Map<string, Uint8Array>([[htmlId, htmlBytes]]);
  for (const [id, png] of images) bytes.set(id, png);
  const content: RichClipboardContent = {
    version: 1,
    platform: "portable",
    textEdited: false,
    assets: [
      { id: htmlId, kind: "native", contentType: "application/octet-stream", byteLength: htmlBytes.length },
      ...[...images].map(([id, png]) => ({ id, kind: "preview" as const, contentType: "image/png", byteLength: png.length })),
    ],
    items: [
      {
        formats: [{ type: "public.html", status: "captured", assetId: htmlId }],
        text,
        html: sanitized,
        images: [...images.keys()],
        structure: null,
      },
    ],
  };
  return { text, rich: { content, bytes } };
}

export async function captureDroppedTransfer(transfer: Transfer, deps: DropDeps): Promise<DropResult> {
  const captureId = deps.newId();
  const skipped = { tooLarge: 0, tooMany: 0, notFiles: 0, unreadable: 0 };
  const bytes = new Map<string, Uint8Array>();
  const localAssets: Record<string, string> = {};
  const files: CapturedFile[] = [];
  let total = 0;
  for (const file of transfer.files) {
    if (files.length >= MAX_FILES) {
      skipped.tooMany++;
      continue;
    }
    const fits = (size: number) => size <= MAX_FILE_BYTES && total + size <= MAX_TOTAL_BYTES;
    if (!fits(file.size)) {
      skipped.tooLarge++;
      continue;
    }
    let data: Uint8Array;
    try {
      data = new Uint8Array(await file.arrayBuffer());
    } catch {
      skipped.unreadable++;
      continue;
    }
    if (!fits(data.length)) {
      skipped.tooLarge++;
      continue;
    }
    const assetId = deps.newId();
    total += data.length;
    bytes.set(assetId, data);
    localAssets[assetId] = assetId;
    files.push({ name: sanitizeFileName(file.name), mimeType: mimeTypeOf(file.type), byteLength: data.length, assetId });
  }

  const capture: DroppedCapture = {
    text: null,
    image: null,
    richContent: null,
    captureId,
    localAssets,
    sourceApp: null,
    files: files.length > 0 ? files : null,
  };
  const markup = await markupOf(transfer, deps);
  if (markup === null) {
    if (transfer.files.length === 1 && files.length === 1) {
      const only = files[0]!;
      const data = bytes.get(only.assetId)!;
      let png: Uint8Array | null = isPng(data) ? data : null;
      if (!png && isImageFile(transfer.files[0]!)) {
        png = acceptablePng(await deps.renderPng(new Blob([data as BlobPart]), null).catch(() => null));
      }
      if (png && png.length <= MAX_TOTAL_BYTES) {
        bytes.set(only.assetId, png);
        capture.image = only.assetId;
        capture.files = null;
        delete localAssets[only.assetId];
      }
    }
  } else {
    capture.text = markup.text;
    const richBytes = markup.rich ? [...markup.rich.bytes.values()].reduce((n, b) => n + b.length, 0) : 0;
    if (markup.rich && total + richBytes <= MAX_TOTAL_BYTES) {
      capture.richContent = markup.rich.content;
      for (const [id, data] of markup.rich.bytes) {
        bytes.set(id, data);
        localAssets[id] = id;
      }
    }
  }
  if (bytes.size === 0) capture.captureId = null;
  return { captureId, capture, bytes, skipped };
}

/** Decodes through an <img> (anonymous, no referrer) and a bitmap; nothing is fetched. */
export const renderPngInPage: RenderPng = async (source, maxSide) => {
  const url = typeof source === "string" ? source : URL.createObjectURL(source);
  const img = new Image();
  img.crossOrigin = "anonymous";
  img.referrerPolicy = "no-referrer";
  img.decoding = "async";
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    const loaded = new Promise<boolean>((resolve) => {
      img.onload = () => resolve(true);
      img.onerror = () => resolve(false);
      timer = setTimeout(() => resolve(false), IMAGE_DECODE_MS);
    });
    img.src = url;
    if (!(await loaded)) return null;
    const width = img.naturalWidth;
    const height = img.naturalHeight;
    if (width === 0 || height === 0 || width * height > MAX_IMAGE_PIXELS) return null;
    const scale = maxSide === null ? 1 : Math.min(1, maxSide / Math.max(width, height));
    const w = Math.max(1, Math.round(width * scale));
    const h = Math.max(1, Math.round(height * scale));
    const bitmap = await createImageBitmap(img);
    try {
      const canvas = document.createElement("canvas");
      canvas.width = w;
      canvas.height = h;
      const context = canvas.getContext("2d");
      if (!context) return null;
      context.drawImage(bitmap, 0, 0, w, h);
      const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
      return blob ? new Uint8Array(await blob.arrayBuffer()) : null;
    } finally {
      bitmap.close();
    }
  } finally {
    clearTimeout(timer);
    img.onload = img.onerror = null;
    img.removeAttribute("src");
    if (typeof source !== "string") URL.revokeObjectURL(url);
  }
};
