// The anonymous usage ping: "App Opened" at each start and the first-run
// events, sent regardless of consent but never from a development build, an
// excluded device or a service that is not on https.
import type { UsagePing } from "../desktop/host";

export const FIRST_LAUNCH_KEY = "tandrill.usage.firstLaunch";
/** Only the text "true" excludes the device; nothing in the program writes it. */
export const EXCLUDED_KEY = "tandrill.usage.excluded";
export const USAGE_TIMEOUT_MS = 8_000;
export const USAGE_RETRY_MS = 2_000;

const LOCAL_HOSTS = new Set(["localhost", "127.0.0.1", "[::1]"]);

/** True when local storage marks this device as excluded from analytics and the ping. */
export function deviceExcluded(storage: Storage | null): boolean {
  try {
    return storage?.getItem(EXCLUDED_KEY) === "true";
  } catch {
    return false;
  }
}

export interface UsageEnvironment {
  storage: Storage | null;
  fetch?: typeof fetch;
  now?: () => number;
  newId?: () => string;
  setTimeout?: (fn: () => void, ms: number) => unknown;
  clearTimeout?: (handle: unknown) => void;
  online?: () => boolean;
  /** Calls `fn` once at the next "online" event. */
  onceOnline?: (fn: () => void) => void;
}

export interface UsagePingOptions {
  /** The service origin followed by "/t/usage". */
  url: string;
  development: boolean;
  platform: string;
  version: string;
  environment: UsageEnvironment;
}

interface FirstLaunch {
  id: string;
  at: number;
}

function usable(url: string): boolean {
  try {
    const parsed = new URL(url);
    return parsed.protocol === "https:" && !LOCAL_HOSTS.has(parsed.hostname);
  } catch {
    return false;
  }
}

/** The ping, or undefined when this build or device must not send it. */
export function createUsagePing(options: UsagePingOptions): UsagePing | undefined {
  const env = options.environment;
  const { storage } = env;
  if (options.development || deviceExcluded(storage) || !usable(options.url)) return undefined;
  const doFetch = env.fetch ?? ((input: RequestInfo | URL, init?: RequestInit) => globalThis.fetch(input, init));
  const now = env.now ?? (() => Date.now());
  const newId = env.newId ?? (() => crypto.randomUUID());
  const later = env.setTimeout ?? ((fn: () => void, ms: number) => globalThis.setTimeout(fn, ms));
  const cancel = env.clearTimeout ?? ((handle: unknown) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>));
  const online = env.online ?? (() => globalThis.navigator?.onLine !== false);
  const onceOnline =
    env.onceOnline ?? ((fn: () => void) => globalThis.addEventListener?.("online", fn, { once: true }));

  const firstLaunch = (at: number): { record: FirstLaunch | null } => {
    if (!storage) return { record: null };
    try {
      const stored = storage.getItem(FIRST_LAUNCH_KEY);
      if (stored === "sent") return { record: null };
      if (stored !== null) {
        try {
          const value = JSON.parse(stored) as Partial<FirstLaunch> | null;
          if (value && typeof value.id === "string" && Number.isSafeInteger(value.at)) return { record: { id: value.id, at: value.at! } };
        } catch {
          // not a record: a new one replaces it
        }
      }
      const record = { id: newId(), at };
      storage.setItem(FIRST_LAUNCH_KEY, JSON.stringify(record));
      return { record };
    } catch {
      return { record: null };
    }
  };

  /** Sends once; resolves with the status, or null when no response came. */
  const attempt = async (body: string): Promise<number | null | "skipped"> => {
    if (deviceExcluded(storage)) return "skipped";
    const controller = new AbortController();
    const timer = later(() => controller.abort(), USAGE_TIMEOUT_MS);
    try {
      const response = await doFetch(options.url, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body,
        credentials: "omit",
        redirect: "error",
        keepalive: true,
        signal: controller.signal,
      });
      return response.status;
    } catch {
      return null;
    } finally {
      cancel(timer);
    }
  };

  const deliver = async (body: string, record: FirstLaunch | null) => {
    const acknowledge = () => {
      if (!record || !storage) return;
      try {
        storage.setItem(FIRST_LAUNCH_KEY, "sent");
      } catch {
        // the record is sent again next time
      }
    };
    const first = await attempt(body);
    if (first === "skipped") return;
    if (first === 204) return acknowledge();
    if (first !== null && first < 500) return;
    // One retry: after a pause when the service answered or the browser is online, else once it is back online.
    const retry = async () => {
      if ((await attempt(body)) === 204) acknowledge();
    };
    if (first !== null || online()) later(() => void retry(), USAGE_RETRY_MS);
    else onceOnline(() => void retry());
  };

  return {
    track(name) {
      const at = now();
      const record = name === "App Opened" ? firstLaunch(at).record : null;
      const body = JSON.stringify({
        id: newId(),
        event: name,
        at,
        platform: options.platform,
        version: options.version,
        ...(record ? { first_launch: record } : {}),
      });
      void deliver(body, record).catch(() => undefined);
    },
  };
}
