// One setting bound to one local-storage key, as JSON text.
import { atom, type WritableAtom } from "jotai";
import { RESET } from "jotai/utils";

export type SettingAtom<T> = WritableAtom<T, [T | typeof RESET], void>;

export interface JsonReader<T> {
  read(text: string | null): T;
}

/**
 * A reader that remembers the last text it parsed, so the same text is
 * parsed once. Missing, unparsable or rejected text gives the default.
 */
export function jsonReader<T>(fallback: T, accept: (value: unknown) => value is T = (_v): _v is T => true): JsonReader<T> {
  let lastText: string | null | undefined;
  let lastValue: T = fallback;
  return {
    read(text) {
      if (text === lastText) return lastValue;
      let value = fallback;
      if (text !== null) {
        try {
          const parsed: unknown = JSON.parse(text);
          if (accept(parsed)) value = parsed;
        } catch {
          value = fallback;
        }
      }
      lastText = text;
      lastValue = value;
      return value;
    },
  };
}

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}

export function readKey(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export interface StorageAtomOptions<T> {
  key: string;
  fallback: T | (() => T);
  accept?: (value: unknown) => value is T;
  /** Read storage when first used; otherwise read on the first subscription. */
  readAtStart: boolean;
}

export function storageAtom<T>(options: StorageAtomOptions<T>): SettingAtom<T> {
  const fallbackValue = () =>
    typeof options.fallback === "function" ? (options.fallback as () => T)() : options.fallback;
  const reader = jsonReader<T | typeof MISSING>(MISSING, (v): v is T => (options.accept ? options.accept(v) : true));
  const fromText = (text: string | null): T => {
    const v = reader.read(text);
    return v === MISSING ? fallbackValue() : v;
  };
  const base = atom<T | typeof UNSET>(UNSET);
  base.onMount = (set) => {
    set(fromText(readKey(options.key)));
    const onStorage = (event: StorageEvent) => {
      if (event.key !== options.key) return;
      if (event.storageArea !== storage()) return;
      set(fromText(event.newValue));
    };
    globalThis.addEventListener?.("storage", onStorage);
    return () => globalThis.removeEventListener?.("storage", onStorage);
  };
  return atom(
    (get) => {
      const value = get(base);
      if (value !== UNSET) return value;
      return options.readAtStart ? fromText(readKey(options.key)) : fallbackValue();
    },
    (_get, set, value: T | typeof RESET) => {
      const s = storage();
      if (value === RESET) {
        try {
          s?.removeItem(options.key);
        } catch {
          // storage that throws leaves the value in memory only
        }
        set(base, fallbackValue());
        return;
      }
      try {
        s?.setItem(options.key, JSON.stringify(value));
      } catch {
        // as above
      }
      set(base, value);
    },
  );
}

const MISSING: unique symbol = Symbol("missing");
const UNSET: unique symbol = Symbol("unset");
