// The two AI clients: the device client, which enrols a token of its own for a
// signed-out installation, and the account client, which goes through the
// signed-in session. Both share the device client's consent calls shape.
import { HttpRequestError, type ApiClient } from "../api/client";

export type AiKind =
  | "rephrase"
  | "translate"
  | "ocr"
  | "describe-image"
  | "classify"
  | "enrich"
  | "search"
  | "collection-appearance";

export interface AiConsentState {
  status: string;
  version: string | null;
}

export interface AiConsentApi {
  get(signal?: AbortSignal): Promise<AiConsentState>;
  grant(version: string | null): Promise<AiConsentState>;
  revoke(): Promise<AiConsentState>;
}

export interface ChatRequestBody {
  messages: unknown[];
  context: { text: string; images: string[] };
  [field: string]: unknown;
}

export interface EnrichmentInput {
  itemId: string;
  expectedText: string | null;
  expectedUpdatedAt: string;
  contentType: string | null;
  language: string | null;
  tags: string[];
}

export interface AiClient {
  consent: AiConsentApi;
  run(kind: AiKind, body: unknown, signal?: AbortSignal): Promise<unknown>;
  streamChat(body: ChatRequestBody, signal?: AbortSignal): Promise<Response>;
}

export interface DeviceAiClient extends AiClient {
  applyEnrichment(input: EnrichmentInput): Promise<void>;
}

/** Where the device token is kept between runs (the secret store). */
export interface DeviceTokenStore {
  get(): Promise<string | null>;
  set(token: string): Promise<void>;
}

export interface DeviceAiClientOptions {
  serviceOrigin: string;
  tokens: DeviceTokenStore;
  applyEnrichment(input: EnrichmentInput): Promise<void>;
  fetch?: typeof fetch;
  log?: (message: string, error: unknown) => void;
}

export const CONSENT_TIMEOUT_MS = 12_000;
export const NOT_GRANTED: AiConsentState = Object.freeze({ status: "unknown", version: null });

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** The consent state of an answer; anything without a string status is refused. */
export function parseConsent(value: unknown): AiConsentState {
  if (!isRecord(value) || typeof value.status !== "string") throw new Error("Unexpected AI consent answer");
  return { status: value.status, version: typeof value.version === "string" ? value.version : null };
}

async function failure(response: Response): Promise<HttpRequestError> {
  let message = `Request failed (${response.status})`;
  try {
    const body: unknown = await response.json();
    if (isRecord(body)) {
      const text = body.error ?? body.message;
      if (typeof text === "string" && text.trim()) message = text;
    }
  } catch {
    // A body that is not JSON keeps the status message.
  }
  return new HttpRequestError(response.status, message);
}

/** Joins several abort reasons: the caller's and the time limit. */
function withTimeout(signal: AbortSignal | undefined, ms: number): AbortSignal {
  const limit = AbortSignal.timeout(ms);
  return signal ? AbortSignal.any([signal, limit]) : limit;
}

export function createDeviceAiClient(options: DeviceAiClientOptions): DeviceAiClient {
  const base = new URL("/api/device-ai/", options.serviceOrigin).toString();
  const doFetch = options.fetch ?? ((input, init) => fetch(input, init));
  const log = options.log ?? ((message, error) => console.error(message, error));
  let token: string | null = null;
  let enrolling: Promise<string> | null = null;
  let storeFailureLogged = false;

  /** The token in memory, else the stored one; a failed read is tried again next time. */
  async function currentToken(): Promise<string | null> {
    if (token) return token;
    try {
      const stored = await options.tokens.get();
      if (stored) token = stored;
    } catch {
      return null;
    }
    return token;
  }

  async function request(path: string, init: RequestInit, signal?: AbortSignal): Promise<Response> {
    const t = await currentToken();
    const headers = new Headers(init.headers);
    if (t) headers.set("Authorization", `Bearer ${t}`);
    return doFetch(base + path, { ...init, headers, credentials: "omit", redirect: "error", ...(signal ? { signal } : {}) });
  }

  async function json(path: string, method: string, body: unknown, signal?: AbortSignal): Promise<unknown> {
    const init: RequestInit = { method };
    if (body !== undefined) {
      init.body = JSON.stringify(body);
      init.headers = { "Content-Type": "application/json" };
    }
    const response = await request(path, init, signal);
    if (!response.ok) throw await failure(response);
    const text = await response.text();
    return text ? (JSON.parse(text) as unknown) : null;
  }

  async function enrol(): Promise<string> {
    const response = await doFetch(base + "enrollment", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: "{}",
      credentials: "omit",
      redirect: "error",
      signal: AbortSignal.timeout(CONSENT_TIMEOUT_MS),
    });
    if (!response.ok) throw await failure(response);
    const body: unknown = await response.json();
    if (!isRecord(body) || typeof body.token !== "string" || !body.token) throw new Error("Unexpected enrolment answer");
    token = body.token;
    try {
      await options.tokens.set(body.token);
    } catch (error) {
      // Until the secret store can hold it, the token lives as long as the page.
      if (!storeFailureLogged) {
        storeFailureLogged = true;
        log("Device AI token could not be stored:", error);
      }
    }
    return body.token;
  }

  /** Enrols once when no token exists; concurrent callers share the one enrolment. */
  async function ensureToken(): Promise<string> {
    const existing = await currentToken();
    if (existing) return existing;
    enrolling ??= enrol().finally(() => {
      enrolling = null;
    });
    return enrolling;
  }

  const getConsent = async (signal?: AbortSignal) =>
    parseConsent(await json("consent", "GET", undefined, withTimeout(signal, CONSENT_TIMEOUT_MS)));

  return {
    consent: {
      // Before enrolment there is nothing to ask: the installation has not consented.
      get: async (signal) => ((await currentToken()) ? getConsent(signal) : { ...NOT_GRANTED }),
      grant: async (version) => {
        await ensureToken();
        // A state read before enrolment has no version; the service names it once asked.
        const v = version ?? (await getConsent()).version;
        return parseConsent(await json("consent", "POST", { version: v }, withTimeout(undefined, CONSENT_TIMEOUT_MS)));
      },
      revoke: async () => parseConsent(await json("consent", "DELETE", undefined, withTimeout(undefined, CONSENT_TIMEOUT_MS))),
    },
    run: (kind, body, signal) => json(`actions/${kind}`, "POST", body, signal),
    async streamChat(body, signal) {
      if (!(await currentToken())) return new Response(JSON.stringify({ error: "Unauthorized" }), { status: 401 });
      return request(
        "actions/chat",
        { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) },
        signal,
      );
    },
    applyEnrichment: (input) => options.applyEnrichment(input),
  };
}

/**
 * The signed-in client: the account's consent and the actions through the
 * session's API client (paths under the service's "/api" prefix).
 */
export function createAccountAiClient(http: ApiClient): AiClient {
  return {
    consent: {
      get: async (signal) => parseConsent(await http.get("ai-consent", signal ? { signal } : {})),
      grant: async (version) => parseConsent(await http.post("ai-consent", { json: { version } })),
      revoke: async () => parseConsent(await http.delete("ai-consent")),
    },
    run: (kind, body, signal) => http.post(`device-ai/actions/${kind}`, { json: body, ...(signal ? { signal } : {}) }),
    streamChat: (body, signal) =>
      http.fetch(http.url("device-ai/actions/chat"), {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(body),
        ...(signal ? { signal } : {}),
      }),
  };
}

/** The HTTP status of an AI failure, when it has one. */
export function statusOf(error: unknown): number | null {
  return error instanceof HttpRequestError ? error.status : null;
}
