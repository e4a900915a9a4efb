// What may leave the page in an analytics event or an error report: texts
// scrubbed of paths, URLs' secrets, tokens, addresses and quoted input (which
// can be a copy), and only scalar values.

const MAX_TEXT = 1_000;
const MAX_ANALYTICS_TEXT = 200;

// Characters that end a URL: white space, quotes and brackets around it.
const URL_BODY = "[^\\s\"'`<>()\\[\\]{}\u201c\u201d\u2018\u2019]";
const LOCAL_URL = new RegExp(`\\b(?:asset|file|blob):${URL_BODY}*`, "gi");
const DATA_URL = new RegExp(`\\bdata:${URL_BODY}*`, "gi");
const WEB_URL = new RegExp(`\\bhttps?:\\/\\/${URL_BODY}+`, "gi");
const OWN_URL = new RegExp(`\\btandrill:\\/\\/localhost(?:\\/${URL_BODY}*)?`, "g");
// "/a/b…" or "~/a…", not inside a word ("text/html") or a URL. A file name may
// hold spaces, so a path runs on to a quote, a bracket, a separator or the line's end.
const ABS_PATH = /(?<![\w.~/:%-])(?:\/[^\s/"'`<>()[\]{},;:]+(?:\/[^\n/"'`<>()[\]{},;:]*)+|~\/[^\n"'`<>()[\]{},;:]+)(?<!\s)/g;
const BEARER = /\bBearer\s+[^\s"'`]+/g;
const SIGNED_TOKEN = /\beyJ[A-Za-z0-9_-]*\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+/g;
const LONG_RUN = /(?<![A-Za-z0-9_-])[A-Za-z0-9_-]{32,}(?![A-Za-z0-9_-])/g;
const EMAIL = /[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}/g;
const QUOTED = /"[^"]*"|'[^']*'|`[^`]*`|\u201c[^\u201d]*\u201d|\u2018[^\u2019]*\u2019/g;

/** An http(s) URL with only its scheme, host, port and path. */
function plainWebUrl(text: string): string {
  try {
    const url = new URL(text);
    return `${url.protocol}//${url.host}${url.pathname}`;
  } catch {
    return "[path]";
  }
}

/**
 * The text with what could identify a user, a file or a copy replaced, in
 * order: local and data URLs, the secret parts of web URLs, absolute paths,
 * tokens, e-mail addresses and quoted text; cut to 1,000 characters.
 */
export function scrub(text: string): string {
  let out = String(text);
  out = out.replace(DATA_URL, "[data]");
  out = out.replace(LOCAL_URL, "[path]");
  // URLs keep their paths: set them aside while the path rule runs.
  const kept: string[] = [];
  const keep = (url: string) => {
    kept.push(url);
    return `\u0000${kept.length - 1}\u0000`;
  };
  out = out.replace(OWN_URL, keep);
  out = out.replace(WEB_URL, (m) => keep(plainWebUrl(m)));
  out = out.replace(ABS_PATH, "[path]");
  out = out.replace(/\u0000(\d+)\u0000/g, (_m, i: string) => kept[Number(i)] ?? "");
  out = out.replace(BEARER, "Bearer [secret]");
  out = out.replace(SIGNED_TOKEN, "[secret]");
  out = out.replace(LONG_RUN, "[secret]");
  out = out.replace(EMAIL, "[email]");
  out = out.replace(QUOTED, (m) => `${m[0]}[text]${m[m.length - 1]}`);
  return out.length > MAX_TEXT ? out.slice(0, MAX_TEXT) : out;
}

export type Scalar = string | number | boolean | null;

/** Keeps strings (scrubbed), finite numbers, booleans and null; drops nested values. */
export function scrubScalars(record: Record<string, unknown> | undefined): Record<string, Scalar> {
  const out: Record<string, Scalar> = {};
  if (!record || typeof record !== "object") return out;
  for (const [key, value] of Object.entries(record)) {
    if (typeof value === "string") out[key] = scrub(value);
    else if (typeof value === "number" && Number.isFinite(value)) out[key] = value;
    else if (typeof value === "boolean" || value === null) out[key] = value;
  }
  return out;
}

/** An analytics value as it may be sent, or undefined when it may not. */
export function analyticsValue(value: unknown): string | number | boolean | string[] | undefined {
  if (typeof value === "string") {
    const text = scrub(value);
    return text.length <= MAX_ANALYTICS_TEXT ? text : undefined;
  }
  if (typeof value === "number") return Number.isFinite(value) ? value : undefined;
  if (typeof value === "boolean") return value;
  if (Array.isArray(value) && value.every((v) => typeof v === "string")) {
    return value.map((v) => scrub(v)).filter((v) => v.length <= MAX_ANALYTICS_TEXT);
  }
  return undefined;
}

export interface ErrorDescription {
  type: string;
  value: string;
  stack: string | null;
}

function isErrorLike(value: unknown): value is Error {
  if (value instanceof Error) return true;
  return (
    typeof value === "object" &&
    value !== null &&
    Object.prototype.toString.call(value) === "[object Error]"
  );
}

/**
 * The parts of a thrown value that a report may carry: an error's name,
 * message and stack; for anything else only its `message` text, or its type.
 * Nothing else of the value is read, since it may hold a copy's content.
 */
export function describeError(error: unknown): ErrorDescription {
  if (isErrorLike(error)) {
    return {
      type: scrub(typeof error.name === "string" && error.name ? error.name : "Error"),
      value: scrub(typeof error.message === "string" ? error.message : ""),
      stack: typeof error.stack === "string" ? error.stack : null,
    };
  }
  let message: unknown;
  try {
    message = typeof error === "object" && error !== null ? (error as { message?: unknown }).message : undefined;
  } catch {
    message = undefined;
  }
  if (typeof message === "string") return { type: "Error", value: scrub(message), stack: null };
  const type = error === null ? "null" : Array.isArray(error) ? "array" : typeof error;
  return { type: "Error", value: `Non-error rejection: ${type}`, stack: null };
}

