// Message catalogs: named trees of ICU messages with English defaults.
import { IntlMessageFormat } from "intl-messageformat";

export interface MessageTree {
  readonly [key: string]: string | MessageTree;
}

export interface LocalizationContext {
  locale?: string;
  messages?: Readonly<Record<string, MessageTree>>;
}

export type MessageValues = Record<string, string | number | boolean | Date | null | undefined>;

/**
 * The dotted paths to the leaves of a message tree. A tree whose keys are not
 * known (an index signature) gives plain text, so only catalogs defined from
 * literal trees get checked keys.
 */
export type MessageKey<T> = T extends string
  ? never
  : string extends keyof T
    ? string
    : { [K in keyof T & string]: T[K] extends string ? K : `${K}.${MessageKey<T[K]>}` }[keyof T & string];

/** A translator of one catalog: it takes only the keys that catalog defines. */
export type Translate<K extends string = string> = (key: K, values?: MessageValues) => string;

export interface Catalog<T extends MessageTree = MessageTree> {
  readonly namespace: string;
  readonly defaults: T;
  translator(context?: LocalizationContext): Translate<MessageKey<T>>;
}

/** The keys of a catalog, for tables of keys chosen at run time. */
export type KeyOf<C> = C extends Catalog<infer T> ? MessageKey<T> : never;

/** The translator type of a catalog, for functions that are handed one. */
export type TranslatorOf<C> = Translate<KeyOf<C>>;

/** Every key of a message tree, in the tree's order. */
export function messageKeys<T extends MessageTree>(tree: T): MessageKey<T>[] {
  const walk = (node: MessageTree, prefix: string): string[] =>
    Object.entries(node).flatMap(([k, v]) => (typeof v === "string" ? [prefix + k] : walk(v, `${prefix}${k}.`)));
  return walk(tree, "") as MessageKey<T>[];
}

function lookup(tree: MessageTree | undefined, key: string): string | undefined {
  let node: string | MessageTree | undefined = tree;
  for (const part of key.split(".")) {
    if (node === undefined || typeof node === "string") return undefined;
    node = Object.hasOwn(node, part) ? node[part] : undefined;
  }
  return typeof node === "string" ? node : undefined;
}

/** The first canonical form of the locale, or "en" when it has none. */
export function canonicalLocale(locale: string | undefined): string {
  if (!locale) return "en";
  try {
    return Intl.getCanonicalLocales(locale)[0] ?? "en";
  } catch {
    return "en";
  }
}

const compiled = new Map<string, IntlMessageFormat>();

function format(locale: string, text: string, values?: MessageValues): string {
  const cacheKey = `${locale}\u0000${text}`;
  let message = compiled.get(cacheKey);
  if (!message) {
    message = new IntlMessageFormat(text, locale);
    compiled.set(cacheKey, message);
  }
  const out = message.format(values as Record<string, string | number | boolean | Date>);
  return Array.isArray(out) ? out.join("") : String(out);
}

export function defineCatalog<const T extends MessageTree>(namespace: string, defaults: T): Catalog<T> {
  type Key = MessageKey<T>;
  const translators = new WeakMap<LocalizationContext, Translate<Key>>();
  const make = (context?: LocalizationContext): Translate<Key> => {
    const locale = canonicalLocale(context?.locale);
    const overrides = context?.messages?.[namespace];
    return (key, values) => {
      const override = lookup(overrides, key);
      if (override !== undefined) return format(locale, override, values);
      const text = lookup(defaults, key);
      if (text === undefined) {
        // The key is shown in place of the text; the log makes the gap findable.
        console.error("Missing message:", namespace, key);
        return key;
      }
      return format("en", text, values);
    };
  };
  const english = make();
  return {
    namespace,
    defaults,
    translator(context) {
      if (!context) return english;
      let t = translators.get(context);
      if (!t) {
        t = make(context);
        translators.set(context, t);
      }
      return t;
    },
  };
}
