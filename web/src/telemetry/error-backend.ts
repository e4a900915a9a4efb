// The error-reporting backend, loaded on first granted use: it turns a thrown
// value into one scrubbed event and posts it as an envelope to the endpoint's
// service. Every request can be aborted, and stopping aborts them all.
import type { ErrorCaptureOptions } from "../desktop/host";
import type { Endpoint, ErrorBackend } from "./errors";
import { describeError, scrub, scrubScalars } from "./scrub";

export const REPORTING_DISABLED = "Error reporting is disabled";
export const MAX_FRAMES = 50;

export interface StackFrame {
  function: string;
  filename: string;
  lineno: number;
  colno: number;
}

// JavaScriptCore: "fn@url:line:col" (fn may be empty); V8: "    at fn (url:line:col)" or "    at url:line:col".
const JSC_FRAME = /^\s*([^@\s]*)@(.+?):(\d+):(\d+)\s*$/;
const V8_FRAME = /^\s*at (?:(.+?) \((.+?):(\d+):(\d+)\)|(.+?):(\d+):(\d+))\s*$/;

/** The stack's frames, outermost call first (the order reports use); other lines are dropped. */
export function parseStack(stack: string | null): StackFrame[] {
  if (!stack) return [];
  const frames: StackFrame[] = [];
  for (const line of stack.split("\n")) {
    if (frames.length >= MAX_FRAMES) break;
    const v8 = V8_FRAME.exec(line);
    if (v8) {
      frames.push(
        v8[2] !== undefined
          ? { function: v8[1]!, filename: v8[2], lineno: Number(v8[3]), colno: Number(v8[4]) }
          : { function: "?", filename: v8[5]!, lineno: Number(v8[6]), colno: Number(v8[7]) },
      );
      continue;
    }
    const jsc = JSC_FRAME.exec(line);
    if (jsc) frames.push({ function: jsc[1] || "?", filename: jsc[2]!, lineno: Number(jsc[3]), colno: Number(jsc[4]) });
  }
  return frames
    .map((f) => ({ ...f, function: scrub(f.function), filename: scrub(f.filename) }))
    .reverse();
}

export interface ErrorBackendOptions {
  endpoint: Endpoint;
  release: string;
  environment: string;
  /** False once consent is withdrawn. */
  allowed: () => boolean;
  fetch?: typeof fetch;
  now?: () => number;
  newEventId?: () => string;
}

const hexId = () => crypto.randomUUID().replace(/-/g, "");

export function createErrorBackend(options: ErrorBackendOptions): ErrorBackend {
  const doFetch = options.fetch ?? ((input: RequestInfo | URL, init?: RequestInit) => globalThis.fetch(input, init));
  const now = options.now ?? (() => Date.now());
  const newEventId = options.newEventId ?? hexId;
  const { endpoint } = options;
  const target =
    `${endpoint.root}/api/${endpoint.project}/envelope/` +
    `?sentry_key=${encodeURIComponent(endpoint.key)}&sentry_version=7`;
  const inFlight = new Set<AbortController>();
  let stopped = false;
  let user: string | null = null;

  const transport = async (body: string): Promise<void> => {
    if (stopped || !options.allowed()) throw new Error(REPORTING_DISABLED);
    const controller = new AbortController();
    inFlight.add(controller);
    try {
      await doFetch(target, {
        method: "POST",
        headers: { "Content-Type": "text/plain;charset=UTF-8" },
        body,
        credentials: "omit",
        referrerPolicy: "no-referrer",
        keepalive: false,
        signal: controller.signal,
      });
    } finally {
      inFlight.delete(controller);
    }
  };

  return {
    async capture(error, captureOptions: ErrorCaptureOptions = {}) {
      if (stopped || !options.allowed()) return;
      const described = describeError(error);
      const eventId = newEventId();
      const at = now();
      const event = {
        event_id: eventId,
        timestamp: at / 1000,
        platform: "javascript",
        level: captureOptions.level ?? "error",
        release: options.release,
        environment: options.environment,
        exception: {
          values: [{ type: described.type, value: described.value, stacktrace: { frames: parseStack(described.stack) } }],
        },
        tags: scrubScalars(captureOptions.tags),
        extra: scrubScalars(captureOptions.extra),
        ...(user !== null ? { user: { id: user } } : {}),
      };
      const lines = [{ event_id: eventId, sent_at: new Date(at).toISOString() }, { type: "event" }, event];
      await transport(lines.map((line) => JSON.stringify(line)).join("\n")).catch(() => undefined);
    },
    setUser(id) {
      user = id;
    },
    stop() {
      stopped = true;
      user = null;
      for (const controller of inFlight) controller.abort();
      inFlight.clear();
    },
  };
}
