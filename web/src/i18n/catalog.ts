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
export type Translate = (key: string, values?: MessageValues) => string;

export interface Catalog {
  readonly namespace: string;
  readonly defaults: MessageTree;
  translator(context?: LocalizationContext): Translate;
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

export function defineCatalog(namespace: string, defaults: MessageTree): Catalog {
  const translators = new WeakMap<LocalizationContext, Translate>();
  const make = (context?: LocalizationContext): Translate => {
    const locale = canonicalLocale(context?.locale);
    const overrides = context?.messages?.[namespace];
    return (key, values) => {
      const override = lookup(overrides, key);
      if (override !== undefined) return format(locale, override, values);
      const text = lookup(defaults, key);
      return text === undefined ? key : format("en", text, values);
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
