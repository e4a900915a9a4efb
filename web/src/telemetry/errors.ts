// The error client: uncaught errors and captured failures, reported only while
// "errorReporting" is granted and a valid endpoint is configured, through a
// backend loaded on first use.
import type { ErrorCaptureOptions, ErrorClient } from "../desktop/host";
import type { ConsentStore } from "./consent";
import { createGatedRunner } from "./runner";

export interface ErrorBackend {
  capture(error: unknown, options: ErrorCaptureOptions): Promise<void>;
  setUser(id: string | null): void;
  stop(): void;
}

export interface ReportingClient extends ErrorClient {
  /** Captures the window's uncaught errors and rejections; once per client. */
  installGlobalHandlers(target: Pick<Window, "addEventListener" | "removeEventListener">): () => void;
}

/** An endpoint's parts: where its envelopes go and the key that signs them. */
export interface Endpoint {
  key: string;
  /** `<scheme>://<host>[:port][/<prefix>]` */
  root: string;
  project: string;
}

/**
 * Reads `<scheme>://<key>@<host>[:port][/<prefix>]/<project digits>`; null for
 * anything else, which turns error reporting off.
 */
export function parseEndpoint(text: string | null | undefined): Endpoint | null {
  if (typeof text !== "string" || text === "") return null;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  if (!url.username || !url.hostname) return null;
  const match = /^((?:\/[^/]+)*)\/(\d+)$/.exec(url.pathname);
  if (!match) return null;
  return { key: decodeURIComponent(url.username), root: `${url.protocol}//${url.host}${match[1]}`, project: match[2]! };
}

export const isValidEndpoint = (text: string | null | undefined): boolean => parseEndpoint(text) !== null;

export interface ErrorClientOptions {
  consent: ConsentStore;
  endpoint: string;
  /** Loads the backend for a valid endpoint; called only on the first granted use. */
  load: (endpoint: Endpoint) => Promise<ErrorBackend>;
}

export function createErrorClient(options: ErrorClientOptions): ReportingClient {
  const endpoint = parseEndpoint(options.endpoint);
  const { consent } = options;
  let user: string | null = null;
  let installed = false;
  const runner = endpoint ? createGatedRunner<ErrorBackend>({ consent, category: "errorReporting", load: () => options.load(endpoint) }) : null;

  if (runner) {
    let granted = consent.isGranted("errorReporting");
    consent.subscribe(() => {
      const now = consent.isGranted("errorReporting");
      // A fresh backend has no user: send the remembered one again.
      if (!granted && now && user !== null) {
        const id = user;
        runner.run((backend) => backend.setUser(id));
      }
      granted = now;
    });
  }

  const capture = (error: unknown, captureOptions: ErrorCaptureOptions = {}) => {
    runner?.run((backend) => backend.capture(error, captureOptions));
  };

  return {
    setUser(id) {
      user = id;
      runner?.run((backend) => backend.setUser(id));
    },
    capture,
    installGlobalHandlers(target) {
      if (installed) return () => undefined;
      installed = true;
      const onError = (event: Event) => {
        const e = event as ErrorEvent;
        capture(e.error ?? { message: typeof e.message === "string" ? e.message : "" }, { level: "fatal" });
      };
      const onRejection = (event: Event) => {
        capture((event as PromiseRejectionEvent).reason, { level: "error" });
      };
      target.addEventListener("error", onError);
      target.addEventListener("unhandledrejection", onRejection);
      return () => {
        target.removeEventListener("error", onError);
        target.removeEventListener("unhandledrejection", onRejection);
      };
    },
  };
}
