// The translate picker's languages: one flag per code (the country where the
// language is most spoken), names in the user's locale.
export const LANGUAGE_FLAGS: Readonly<Record<string, string>> = {
  af: "ZA", am: "ET", ar: "EG", az: "AZ", be: "BY", bg: "BG", bn: "BD", bs: "BA", ca: "ES", cs: "CZ",
  da: "DK", de: "DE", el: "GR", en: "US", es: "MX", et: "EE", eu: "ES", fa: "IR", fi: "FI", fil: "PH",
  fr: "FR", ga: "IE", gl: "ES", gu: "IN", he: "IL", hi: "IN", hr: "HR", hu: "HU", hy: "AM", id: "ID",
  is: "IS", it: "IT", ja: "JP", ka: "GE", kk: "KZ", km: "KH", kn: "IN", ko: "KR", ky: "KG", lo: "LA",
  lt: "LT", lv: "LV", mk: "MK", ml: "IN", mn: "MN", mr: "IN", ms: "MY", my: "MM", ne: "NP", nl: "NL",
  no: "NO", pa: "IN", pl: "PL", pt: "BR", ro: "RO", ru: "RU", si: "LK", sk: "SK", sl: "SI", sq: "AL",
  sr: "RS", sv: "SE", sw: "TZ", ta: "IN", te: "IN", th: "TH", tr: "TR", uk: "UA", ur: "PK", uz: "UZ",
  vi: "VN", zh: "CN",
};

export const LANGUAGE_CODES: readonly string[] = Object.keys(LANGUAGE_FLAGS);

/** What translate receives: the picked entry's flag and code. */
export interface TranslateLanguage {
  flag: string;
  code: string;
}

export interface LanguageEntry extends TranslateLanguage {
  name: string;
}

/** The regional-indicator pair of a two-letter country code. */
export function flagEmoji(country: string): string {
  return String.fromCodePoint(...[...country.toUpperCase()].map((c) => 0x1f1e6 + c.charCodeAt(0) - 65));
}

export function languageEntries(locale: string): LanguageEntry[] {
  let names: Intl.DisplayNames | null = null;
  try {
    names = new Intl.DisplayNames([locale], { type: "language" });
  } catch {
    names = null;
  }
  const collator = new Intl.Collator(locale);
  return LANGUAGE_CODES.map((code) => ({ code, flag: flagEmoji(LANGUAGE_FLAGS[code]!), name: names?.of(code) ?? code })).sort((a, b) =>
    collator.compare(a.name, b.name),
  );
}

/** Entries whose name contains the query (any case) or whose code is exactly it. */
export function filterLanguages(entries: readonly LanguageEntry[], query: string, locale: string): LanguageEntry[] {
  const q = query.trim();
  if (q === "") return [...entries];
  const lower = q.toLocaleLowerCase(locale);
  return entries.filter((e) => e.code === q.toLowerCase() || e.name.toLocaleLowerCase(locale).includes(lower));
}
