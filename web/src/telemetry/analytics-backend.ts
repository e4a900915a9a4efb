// The analytics backend, loaded on first granted use: it filters each event to
// the allowed properties, adds the country once looked up, and posts one
// request per event to the analytics base. Nothing leaves once it is stopped.
import type { AnalyticsProperties } from "../desktop/host";
import type { AnalyticsBackend } from "./analytics";
import { analyticsValue } from "./scrub";

export const ALLOWED_PROPERTIES: readonly string[] = Object.freeze([
  "desktop_version",
  "desktop_platform",
  "desktop_auto_update",
  "previous_version",
  "to_version",
  "result",
  "reason",
  "stage",
  "host",
  "outcome",
  "kept",
  "missing",
  "action",
  "setting",
  "enabled",
  "country_code",
]);
const ALLOWED = new Set(ALLOWED_PROPERTIES);
const COUNTRY = /^[A-Z]{2}$/;
export const COUNTRY_TIMEOUT_MS = 3_000;

export interface AnalyticsBackendOptions {
  /** The analytics base: the service origin followed by "/t". */
  base: string;
  projectKey: string;
  /** False once consent is withdrawn or the device is excluded. */
  allowed: () => boolean;
  fetch?: typeof fetch;
  newId?: () => string;
  now?: () => Date;
}

/** Keeps the allowed properties whose values may be sent. */
export function allowedProperties(properties: AnalyticsProperties): AnalyticsProperties {
  const out: AnalyticsProperties = {};
  for (const [key, value] of Object.entries(properties)) {
    if (!ALLOWED.has(key)) continue;
    const kept = analyticsValue(value);
    if (kept !== undefined) out[key] = kept;
  }
  return out;
}

export function createAnalyticsBackend(options: AnalyticsBackendOptions): AnalyticsBackend {
  const doFetch = options.fetch ?? ((input: RequestInfo | URL, init?: RequestInit) => globalThis.fetch(input, init));
  const newId = options.newId ?? (() => crypto.randomUUID());
  const now = options.now ?? (() => new Date());
  const base = options.base.replace(/\/+$/, "");
  let stopped = false;
  const lifetime = new AbortController();
  let country: Promise<string | null> | null = null;
  let known: string | null = null;

  const allowed = () => !stopped && options.allowed();

  const lookUp = (): Promise<string | null> => {
    if (country) return country;
    const attempt = (async () => {
      try {
        const signal = AbortSignal.any([lifetime.signal, AbortSignal.timeout(COUNTRY_TIMEOUT_MS)]);
        const response = await doFetch(`${base}/country`, {
          method: "GET",
          credentials: "omit",
          referrerPolicy: "no-referrer",
          cache: "no-store",
          signal,
        });
        if (!response.ok) return null;
        const value: unknown = JSON.parse(await response.text());
        return typeof value === "string" && COUNTRY.test(value) ? value : null;
      } catch {
        return null;
      }
    })();
    country = attempt;
    void attempt.then((code) => {
      // Only a country is kept: any other outcome is looked up again by the next event.
      if (code) known = code;
      else if (country === attempt) country = null;
    });
    return attempt;
  };

  const send = (name: string, properties: AnalyticsProperties, code: string | null, keepalive: boolean) => {
    if (!allowed()) return;
    const uuid = newId();
    const body = {
      event: name,
      uuid,
      timestamp: now().toISOString(),
      properties: {
        ...allowedProperties(properties),
        ...(code ? { country_code: code } : {}),
        token: options.projectKey,
        // The event's own id: no event can be linked to another or to a person.
        distinct_id: uuid,
        $process_person_profile: false,
        $geoip_disable: true,
      },
    };
    void doFetch(`${base}/e`, {
      method: "POST",
      headers: { "Content-Type": "text/plain;charset=UTF-8" },
      body: JSON.stringify(body),
      credentials: "omit",
      referrerPolicy: "no-referrer",
      cache: "no-store",
      ...(keepalive ? { keepalive: true } : {}),
    }).catch(() => undefined);
  };

  return {
    async capture(name, properties) {
      if (!allowed() || name.startsWith("$")) return;
      const code = await lookUp();
      if (!allowed()) return;
      send(name, properties, code, false);
    },
    captureImmediate(name, properties) {
      if (!allowed() || name.startsWith("$")) return;
      send(name, properties, known, true);
    },
    stop() {
      stopped = true;
      lifetime.abort();
    },
  };
}
