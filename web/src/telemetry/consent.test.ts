import { describe, expect, it, vi } from "vitest";
import { CONSENT_KEYS, createConsentStore } from "./consent";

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
      ['"maybe"', "unknown"],
      ["granted", "unknown"],
      [undefined, "unknown"],
    ];
    for (const [stored, expected] of cases) {
      const storage = memoryStorage(stored === undefined ? {} : { [CONSENT_KEYS.analytics]: stored });
      expect(createConsentStore({ storage }).get("analytics"), String(stored)).toBe(expected);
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
