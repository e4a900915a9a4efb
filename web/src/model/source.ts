// Where a copy came from. The store checks the same rules, so a path the page
// accepts is one `items_create` accepts too.
import type { ItemSource, SourceApp, SourceNode } from "./types";

export const INVALID_SOURCE_PATH = "Invalid source path";
export const INVALID_SOURCE_APP = "Invalid source app";

const MAX_NODES = 16;
const MAX_LABEL = 256;
const MAX_PATH_UNITS = 4096;
const MAX_ICON = 16_384;
const MAX_ICON_SIDE = 64;
const MAX_APP_LABEL = 255;
const MAX_APP_ICON = 49_152;
const PNG_DATA_URL = "data:image/png;base64,";
// The PNG signature's first eight bytes in base64.
const PNG_BASE64_START = "iVBORw0KGgo";
const KIND = /^[a-z][a-z0-9._-]{0,63}$/;
const CONTROL = /[\u0000-\u001f\u007f-\u009f\u2028\u2029]/;
const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;
const NODE_KEYS = new Set(["kind", "id", "name", "icon"]);

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

function decodeBase64(text: string): Uint8Array | null {
  try {
    const raw = atob(text);
    const out = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
    return out;
  } catch {
    return null;
  }
}

/** A small PNG data URL: the signature and a header of 1 to 64 pixels a side. */
export function isSourceIcon(value: unknown): boolean {
  if (typeof value !== "string" || value.length > MAX_ICON || !value.startsWith(PNG_DATA_URL)) return false;
  const payload = value.slice(PNG_DATA_URL.length);
  if (!payload.startsWith(PNG_BASE64_START) || !BASE64.test(payload)) return false;
  const head = decodeBase64(payload.slice(0, 32));
  if (!head || head.length < 24) return false;
  if (head[0] !== 137 || head[1] !== 80 || head[2] !== 78) return false;
  const view = new DataView(head.buffer, head.byteOffset, head.byteLength);
  const width = view.getUint32(16);
  const height = view.getUint32(20);
  return width >= 1 && width <= MAX_ICON_SIDE && height >= 1 && height <= MAX_ICON_SIDE;
}

type Checked<T> = { ok: true; value: T } | { ok: false };

function label(value: unknown): Checked<string | undefined> {
  if (value === undefined) return { ok: true, value: undefined };
  if (typeof value !== "string") return { ok: false };
  const t = value.trim();
  if (t.length < 1 || t.length > MAX_LABEL || CONTROL.test(t)) return { ok: false };
  return { ok: true, value: t };
}

export type SourcePathCheck = { ok: true; path: SourceNode[] } | { ok: false; error: typeof INVALID_SOURCE_PATH };

export function checkSourcePath(path: unknown): SourcePathCheck {
  const fail = { ok: false, error: INVALID_SOURCE_PATH } as const;
  if (!Array.isArray(path) || path.length < 1 || path.length > MAX_NODES) return fail;
  const out: SourceNode[] = [];
  let units = 0;
  for (const node of path) {
    if (!isRecord(node) || Object.keys(node).some((k) => !NODE_KEYS.has(k))) return fail;
    if (typeof node.kind !== "string" || !KIND.test(node.kind)) return fail;
    const id = label(node.id);
    const name = label(node.name);
    if (!id.ok || !name.ok || (id.value === undefined && name.value === undefined)) return fail;
    if (node.icon !== undefined && !isSourceIcon(node.icon)) return fail;
    units += node.kind.length + (id.value?.length ?? 0) + (name.value?.length ?? 0);
    if (units > MAX_PATH_UNITS) return fail;
    const accepted: SourceNode = { kind: node.kind };
    if (id.value !== undefined) accepted.id = id.value;
    if (name.value !== undefined) accepted.name = name.value;
    if (node.icon !== undefined) accepted.icon = node.icon as string;
    out.push(accepted);
  }
  return { ok: true, path: out };
}

/** The provenance the page records for a capture of an application, or null when the path does not hold. */
export function observedItemSource(app: SourceApp | null | undefined): ItemSource | null {
  if (!app) return null;
  const checked = checkSourcePath([{ kind: "app", id: app.id, name: app.name }]);
  return checked.ok ? { version: 1, basis: "observed", path: checked.path } : null;
}

export type SourceAppCheck = { ok: true; sourceApp: SourceApp | null } | { ok: false; error: typeof INVALID_SOURCE_APP };

function appLabel(value: unknown): string | null {
  if (typeof value !== "string" || value.length > MAX_APP_LABEL || CONTROL.test(value)) return null;
  const t = value.trim();
  return t.length > 0 ? t : null;
}

export function checkSourceApp(value: unknown): SourceAppCheck {
  if (value === null || value === undefined) return { ok: true, sourceApp: null };
  const fail = { ok: false, error: INVALID_SOURCE_APP } as const;
  if (!isRecord(value)) return fail;
  const id = appLabel(value.id);
  const name = appLabel(value.name);
  if (id === null || name === null) return fail;
  let iconPng: string | null = null;
  if (value.iconPng !== undefined && value.iconPng !== null) {
    const icon = value.iconPng;
    if (typeof icon !== "string" || icon.length > MAX_APP_ICON || !icon.startsWith(PNG_DATA_URL)) return fail;
    const payload = icon.slice(PNG_DATA_URL.length);
    if (!payload.startsWith(PNG_BASE64_START) || !BASE64.test(payload)) return fail;
    iconPng = icon;
  }
  return { ok: true, sourceApp: { id, name, iconPng } };
}
