// The consent store: the two telemetry categories the user can grant or deny,
// kept in local storage and watched across pages through "storage" events.

export type ConsentCategory = "analytics" | "errorReporting";
export type ConsentValue = "granted" | "denied" | "unknown";

export const CONSENT_CATEGORIES: readonly ConsentCategory[] = Object.freeze(["analytics", "errorReporting"]);

/** Where each category is stored, as a JSON string "granted" or "denied"; absent for "unknown". */
export const CONSENT_KEYS: Readonly<Record<ConsentCategory, string>> = Object.freeze({
  analytics: "tandrill.consent.analytics.v2",
  errorReporting: "tandrill.consent.errorReporting",
});

export interface ConsentStore {
  readonly categories: readonly ConsentCategory[];
  get(category: ConsentCategory): ConsentValue;
  isGranted(category: ConsentCategory): boolean;
  set(category: ConsentCategory, value: ConsentValue): void;
  /** Every category back to "unknown"; listeners hear once when anything changed. */
  reset(): void;
  /** Calls the listener after every change; returns the unsubscribe. */
  subscribe(listener: () => void): () => void;
}

/** Analytics consent as an earlier version kept it; read once at start and removed. */
export const LEGACY_ANALYTICS_KEY = "tandrill.consent.analytics";

/**
 * Moves a legacy analytics consent to its current key: only a "denied" is kept
 * (and only where the current key is unset), so a legacy grant must be given
 * again. The legacy key goes in every case.
 */
function migrateLegacy(storage: Storage): void {
  let legacy: string | null;
  try {
    legacy = storage.getItem(LEGACY_ANALYTICS_KEY);
  } catch {
    return;
  }
  if (legacy === null) return;
  try {
    if (parse(legacy) === "denied" && storage.getItem(CONSENT_KEYS.analytics) === null) {
      storage.setItem(CONSENT_KEYS.analytics, JSON.stringify("denied"));
    }
  } catch {
    // A refused write leaves the current key unset, which reads "unknown".
  }
  try {
    storage.removeItem(LEGACY_ANALYTICS_KEY);
  } catch {
    // Nothing more to do: the legacy key is read only here.
  }
}

/** Local storage that answers a read, or null when it throws (blocked, or gone). */
function reachable(storage: Storage | null): Storage | null {
  if (!storage) return null;
  try {
    storage.getItem(CONSENT_KEYS.analytics);
    return storage;
  } catch {
    return null;
  }
}

/** The store's view of the page it lives in; tests pass their own. */
export interface ConsentEnvironment {
  storage: Storage | null;
  /** Adds a "storage" event listener; returns its removal. */
  watch?: (onStorage: () => void) => () => void;
}

function isCategory(value: unknown): value is ConsentCategory {
  return value === "analytics" || value === "errorReporting";
}

function parse(text: string | null): ConsentValue {
  if (text === null) return "unknown";
  try {
    const value: unknown = JSON.parse(text);
    return value === "granted" || value === "denied" ? value : "unknown";
  } catch {
    return "unknown";
  }
}

function pageEnvironment(): ConsentEnvironment {
  let storage: Storage | null = null;
  try {
    storage = globalThis.localStorage ?? null;
    // Reading proves the storage is reachable (it throws when access is blocked).
    storage?.getItem(CONSENT_KEYS.analytics);
  } catch {
    storage = null;
  }
  const watch =
    typeof window === "undefined"
      ? undefined
      : (onStorage: () => void) => {
          window.addEventListener("storage", onStorage);
          return () => window.removeEventListener("storage", onStorage);
        };
  return { storage, watch };
}

/** Builds the store over local storage, or over memory when local storage is out of reach. */
export function createConsentStore(environment: ConsentEnvironment = pageEnvironment()): ConsentStore {
  const storage = reachable(environment.storage);
  if (storage) migrateLegacy(storage);
  const read = (category: ConsentCategory): ConsentValue => {
    if (!storage) return "unknown";
    try {
      return parse(storage.getItem(CONSENT_KEYS[category]));
    } catch {
      return "unknown";
    }
  };
  const write = (category: ConsentCategory, value: ConsentValue) => {
    if (!storage) return;
    try {
      if (value === "unknown") storage.removeItem(CONSENT_KEYS[category]);
      else storage.setItem(CONSENT_KEYS[category], JSON.stringify(value));
    } catch {
      // A full or blocked storage keeps the value for this page only.
    }
  };
  const cache = new Map<ConsentCategory, ConsentValue>(CONSENT_CATEGORIES.map((c) => [c, read(c)]));
  const listeners = new Set<() => void>();
  let stopWatching: (() => void) | null = null;

  const notify = () => {
    for (const listener of [...listeners]) {
      try {
        listener();
      } catch (error) {
        // One failing listener must not keep the others from hearing the change.
        setTimeout(() => {
          throw error;
        });
      }
    }
  };
  const reload = () => {
    let changed = false;
    for (const category of CONSENT_CATEGORIES) {
      const value = read(category);
      if (cache.get(category) !== value) {
        cache.set(category, value);
        changed = true;
      }
    }
    if (changed) notify();
  };

  return {
    categories: CONSENT_CATEGORIES,
    get: (category) => cache.get(category) ?? "unknown",
    isGranted: (category) => cache.get(category) === "granted",
    set(category, value) {
      if (!isCategory(category) || cache.get(category) === value) return;
      write(category, value);
      cache.set(category, value);
      notify();
    },
    reset() {
      let changed = false;
      for (const category of CONSENT_CATEGORIES) {
        if (cache.get(category) !== "unknown") changed = true;
        write(category, "unknown");
        cache.set(category, "unknown");
      }
      if (changed) notify();
    },
    subscribe(listener) {
      listeners.add(listener);
      if (listeners.size === 1 && !stopWatching && environment.watch) stopWatching = environment.watch(reload);
      return () => {
        listeners.delete(listener);
        if (listeners.size === 0 && stopWatching) {
          stopWatching();
          stopWatching = null;
        }
      };
    },
  };
}
