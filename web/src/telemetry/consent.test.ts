import { describe, expect, it, vi } from "vitest";
import { CONSENT_KEYS, createConsentStore, LEGACY_ANALYTICS_KEY } from "./consent";

function memoryStorage(initial: Record<string, string> = {}): Storage {
  const map = new Map(Object.entries(initial));
  return {
    get length() {
      return map.size;
    },
    clear: () => map.clear(),
    getItem: (k) => map.get(k) ?? null,
    key: (i) => [...map.keys()][i] ?? null,
    removeItem: (k) => void map.delete(k),
    setItem: (k, v) => void map.set(k, String(v)),
  };
}

describe("consent store", () => {
  it("reads stored JSON, and anything else as unknown", () => {
    const cases: [string | undefined, string][] = [
      ['"granted"', "granted"],
      ['"denied"', "denied"],
      ["granted", "unknown"],
      ['"unknown"', "unknown"],
      ["{}", "unknown"],
      ['{"', "unknown"],
      ['"maybe"', "unknown"],
      [undefined, "unknown"],
    ];
    for (const [stored, expected] of cases) {
      const storage = memoryStorage(stored === undefined ? {} : { [CONSENT_KEYS.analytics]: stored });
      expect(createConsentStore({ storage }).get("analytics"), String(stored)).toBe(expected);
    }
  });

  it("migrates a legacy denial once and drops a legacy grant", () => {
    // legacy value, current value → current value after start (null: absent)
    const cases: [string, string | null, string | null][] = [
      ['"denied"', null, '"denied"'],
      ['"granted"', null, null],
      ['"denied"', '"granted"', '"granted"'],
      ["broken", null, null],
    ];
    for (const [legacy, current, expected] of cases) {
      const storage = memoryStorage({ [LEGACY_ANALYTICS_KEY]: legacy, ...(current ? { [CONSENT_KEYS.analytics]: current } : {}) });
      const store = createConsentStore({ storage });
      const label = `${legacy} / ${current}`;
      expect(storage.getItem(CONSENT_KEYS.analytics), label).toBe(expected);
      expect(storage.getItem(LEGACY_ANALYTICS_KEY), label).toBeNull();
      expect(store.get("analytics"), label).toBe(expected === null ? "unknown" : JSON.parse(expected));
    }
  });

  it("keeps consent in memory when storage cannot be reached", () => {
    const blocked = memoryStorage({ [CONSENT_KEYS.analytics]: '"granted"' });
    const setItem = vi.fn();
    blocked.getItem = () => {
      throw new DOMException("blocked", "SecurityError");
    };
    blocked.setItem = setItem;
    const store = createConsentStore({ storage: blocked });
    expect(store.get("analytics")).toBe("unknown");
    store.set("analytics", "granted");
    expect(store.get("analytics")).toBe("granted");
    expect(setItem).not.toHaveBeenCalled();
  });

  it("keeps a value whose write is refused for the rest of the run", () => {
    const storage = memoryStorage();
    storage.setItem = () => {
      throw new DOMException("full", "QuotaExceededError");
    };
    const store = createConsentStore({ storage });
    store.set("errorReporting", "denied");
    expect(store.get("errorReporting")).toBe("denied");
  });

  it("notifies nobody for an unknown category or an unchanged value", () => {
    const store = createConsentStore({ storage: memoryStorage({ [CONSENT_KEYS.analytics]: '"denied"' }) });
    const heard = vi.fn();
    store.subscribe(heard);
    store.set("analytics", "denied");
    store.set("telemetry" as never, "granted");
    store.reset();
    expect(heard).toHaveBeenCalledTimes(1);
    expect(store.categories).toEqual(["analytics", "errorReporting"]);
  });

  it("a listener that throws does not stop the others, and its error is raised again later", () => {
    vi.useFakeTimers();
    try {
      const store = createConsentStore({ storage: memoryStorage() });
      const after = vi.fn();
      store.subscribe(() => {
        throw new Error("listener failed");
      });
      store.subscribe(after);
      store.set("analytics", "granted");
      expect(after).toHaveBeenCalledTimes(1);
      expect(() => vi.runAllTimers()).toThrow("listener failed");
    } finally {
      vi.useRealTimers();
    }
  });

  it("writes JSON strings, removes the key for unknown, and notifies only on change", () => {
    const storage = memoryStorage();
    const store = createConsentStore({ storage });
    const heard = vi.fn();
    store.subscribe(heard);
    store.set("errorReporting", "granted");
    store.set("errorReporting", "granted");
    expect(storage.getItem(CONSENT_KEYS.errorReporting)).toBe('"granted"');
    expect(store.isGranted("errorReporting")).toBe(true);
    expect(heard).toHaveBeenCalledTimes(1);
    store.set("errorReporting", "unknown");
    expect(storage.getItem(CONSENT_KEYS.errorReporting)).toBeNull();
    store.set("analytics", "denied");
    heard.mockClear();
    store.reset();
    store.reset();
    expect(heard).toHaveBeenCalledTimes(1);
    expect(storage.getItem(CONSENT_KEYS.analytics)).toBeNull();
  });

  it("watches storage while subscribed and follows another page's write", () => {
    const storage = memoryStorage();
    let fire: (() => void) | null = null;
    const stop = vi.fn();
    const store = createConsentStore({
      storage,
      watch: (onStorage) => {
        fire = onStorage;
        return stop;
      },
    });
    const heard = vi.fn();
    const off = store.subscribe(heard);
    storage.setItem(CONSENT_KEYS.analytics, '"granted"');
    fire!();
    expect(store.get("analytics")).toBe("granted");
    expect(heard).toHaveBeenCalledTimes(1);
    off();
    expect(stop).toHaveBeenCalledTimes(1);
  });

  it("keeps consent in memory without storage", () => {
    const store = createConsentStore({ storage: null });
    store.set("analytics", "granted");
    expect(store.get("analytics")).toBe("granted");
  });
});
