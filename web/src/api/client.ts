// The JSON client of the remote service: own code over fetch, with no retry
// and no time limit, adding the token and client headers only where they belong.

import { createEnterpriseApi, type EnterpriseApi } from "../enterprise/api";

export class HttpRequestError extends Error {
  override readonly name = "HttpRequestError";
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

export interface ClientInfo {
  kind: string;
  version: string;
}

export interface RequestFailure {
  method: string;
  path: string;
  status?: number;
  message: string;
}

export interface ApiClientOptions {
  baseURL: string;
  getToken: () => string | null | undefined;
  fetch?: typeof fetch;
  onRequestFailed?: (failure: RequestFailure) => void;
  clientInfo?: ClientInfo;
}

export type SearchValue = string | number | boolean | null | undefined;

export interface RequestOptions {
  searchParams?: Record<string, SearchValue | readonly SearchValue[]>;
  json?: unknown;
  body?: BodyInit;
  headers?: Record<string, string>;
  signal?: AbortSignal;
}

export interface ApiClient {
  readonly baseURL: string;
  get<T>(path: string, options?: RequestOptions): Promise<T>;
  post<T>(path: string, options?: RequestOptions): Promise<T>;
  put<T>(path: string, options?: RequestOptions): Promise<T>;
  patch<T>(path: string, options?: RequestOptions): Promise<T>;
  delete<T>(path: string, options?: RequestOptions): Promise<T>;
  url(path: string): string;
  fetch(input: string, init?: RequestInit): Promise<Response>;
}

const CLIENT_INFO = /^(desktop|web|cli|mcp|ios|watchos|android|windows)\/[A-Za-z0-9._-]{1,48}$/;
const ENCODED_SEPARATOR = /%(2f|5c)/i;

function parseChecked(raw: string, label: string): URL {
  let url: URL;
  try {
    url = new URL(raw);
  } catch {
    throw new Error(`${label} must be an absolute URL: ${raw}`);
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") throw new Error(`${label} must use http or https: ${raw}`);
  if (url.username || url.password) throw new Error(`${label} must not contain credentials`);
  return url;
}

export function normaliseBaseURL(raw: string): { base: string; origin: string; path: string } {
  const url = parseChecked(raw, "API base URL");
  if (url.search || url.hash || raw.includes("?") || raw.includes("#")) {
    throw new Error(`API base URL must not contain a query or fragment: ${raw}`);
  }
  if (raw.includes("\\") || ENCODED_SEPARATOR.test(url.pathname)) {
    throw new Error(`API base URL path must not contain encoded or backslash separators: ${raw}`);
  }
  const path = url.pathname.replace(/\/+$/, "");
  return { base: url.origin + path, origin: url.origin, path };
}

export function createApiClient(options: ApiClientOptions): ApiClient {
  const { base, origin, path: basePath } = normaliseBaseURL(options.baseURL);
  let clientHeader: string | undefined;
  if (options.clientInfo) {
    const text = `${options.clientInfo.kind}/${options.clientInfo.version}`;
    if (text.length > 64 || !CLIENT_INFO.test(text)) throw new Error(`Invalid client info: ${text}`);
    clientHeader = text;
  }
  const apiRoot = `${base}/api`;
  const apiPath = `${basePath}/api`;
  const doFetch = options.fetch ?? ((input: RequestInfo | URL, init?: RequestInit) => globalThis.fetch(input, init));

  function headersFor(raw: string): Record<string, string> {
    if (!raw) throw new Error("URL is required");
    const url = parseChecked(raw, "Request URL");
    const headers: Record<string, string> = {};
    if (url.origin !== origin) return headers;
    const p = url.pathname;
    const underBase = basePath === "" || p === basePath || p.startsWith(`${basePath}/`);
    if (!underBase || ENCODED_SEPARATOR.test(p) || p.includes("\\")) return headers;
    const token = options.getToken();
    if (token) headers.Authorization = `Bearer ${token}`;
    if (p === apiPath || p.startsWith(`${apiPath}/`)) {
      headers["X-Tandrill-Sharing"] = "1";
      if (clientHeader) headers["X-Tandrill-Client"] = clientHeader;
    }
    return headers;
  }

  function report(failure: RequestFailure) {
    try {
      options.onRequestFailed?.(failure);
    } catch (error) {
      console.error("onRequestFailed threw:", error);
    }
  }

  const url = (path: string) => `${apiRoot}/${path.replace(/^\/+/, "")}`;

  function withParams(target: string, params: RequestOptions["searchParams"]): string {
    if (!params) return target;
    const u = new URL(target);
    for (const [key, value] of Object.entries(params)) {
      const values = Array.isArray(value) ? value : [value];
      for (const v of values) if (v !== undefined && v !== null) u.searchParams.append(key, String(v));
    }
    return u.toString();
  }

  async function request<T>(method: string, path: string, opts: RequestOptions = {}): Promise<T> {
    const target = withParams(url(path), opts.searchParams);
    const headers: Record<string, string> = { ...opts.headers };
    let body = opts.body;
    if (opts.json !== undefined) {
      body = JSON.stringify(opts.json);
      headers["Content-Type"] ??= "application/json";
    }
    Object.assign(headers, headersFor(target));
    const reportPath = new URL(target).pathname;
    let response: Response;
    try {
      response = await doFetch(target, { method, headers, body, credentials: "include", signal: opts.signal });
    } catch (error) {
      report({ method, path: reportPath, message: error instanceof Error ? error.message : String(error) });
      throw error;
    }
    const text = await response.text();
    if (!response.ok) {
      let message = "An error occurred";
      try {
        const parsed: unknown = JSON.parse(text);
        const e = (parsed as { error?: unknown } | null)?.error;
        if (typeof e === "string" && e !== "") message = e;
      } catch {
        // keep the generic message
      }
      report({ method, path: reportPath, status: response.status, message });
      throw new HttpRequestError(response.status, message);
    }
    return (text === "" ? null : JSON.parse(text)) as T;
  }

  return {
    baseURL: base,
    get: (p, o) => request("GET", p, o),
    post: (p, o) => request("POST", p, o),
    put: (p, o) => request("PUT", p, o),
    patch: (p, o) => request("PATCH", p, o),
    delete: (p, o) => request("DELETE", p, o),
    url,
    fetch(input, init = {}) {
      const headers = new Headers(init.headers);
      for (const [k, v] of Object.entries(headersFor(input))) headers.set(k, v);
      return doFetch(input, { ...init, headers, credentials: "include" });
    },
  };
}

/** Logs every failed request as a warning. */
export function desktopRequestObserver(failure: RequestFailure): void {
  const status = failure.status !== undefined ? ` (${failure.status})` : "";
  console.warn(`[api] ${failure.method} ${failure.path} failed${status}: ${failure.message}`);
}

export async function downloadAsset(client: ApiClient, itemId: string, assetId: string, init: RequestInit = {}): Promise<Blob> {
  const target = new URL(client.url("items/assets/content"));
  target.searchParams.set("itemId", itemId);
  target.searchParams.set("assetId", assetId);
  const response = await client.fetch(target.toString(), { ...init, method: "GET" });
  if (!response.ok) throw new HttpRequestError(response.status, `Asset download failed (${response.status})`);
  return response.blob();
}

export interface UserApi extends EnterpriseApi {
  resolveSso(email: string): Promise<unknown>;
}

export function createUserApi(client: ApiClient): UserApi {
  return { resolveSso: (email) => client.post("sso/resolve", { json: { email } }), ...createEnterpriseApi(client) };
}
