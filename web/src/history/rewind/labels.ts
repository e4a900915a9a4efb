// Texts of the rewind handle, thumbs and range banner.
import type { HistoryTranslate } from "../../i18n/history";
import { HOUR_MS, type Domain } from "./reducer";

export interface LabelOptions {
  locale: string;
  /** For tests; the user's zone when absent. */
  timeZone?: string;
}

/** The handle's offset from now: "Now", "−5 h" or "−3 d". */
export function offsetLabel(domain: Domain, f: number, t: HistoryTranslate): string {
  const hours = Math.round(((domain.now - domain.earliest) * f) / HOUR_MS);
  if (hours === 0) return t("rewind.now");
  if (hours < 48) return t("rewind.offset", { hours });
  return t("rewind.offsetDays", { days: Math.round(hours / 24) });
}

/** The slider value, 0..100 with one decimal. */
export const handleValue = (f: number): number => Math.round((1 - f) * 1000) / 10;

type Parts = Intl.DateTimeFormatPart[];

const fmt = (o: LabelOptions, extra: Intl.DateTimeFormatOptions) =>
  new Intl.DateTimeFormat(o.locale, {
    hour: "numeric",
    minute: "2-digit",
    hour12: true,
    ...(o.timeZone ? { timeZone: o.timeZone } : {}),
    ...extra,
  });

const join = (parts: Parts) => parts.map((p) => (p.type === "dayPeriod" ? p.value.toUpperCase() : p.value)).join("");

/** Parts without the day period and the space before it. */
function withoutDayPeriod(parts: Parts): Parts {
  const i = parts.findIndex((p) => p.type === "dayPeriod");
  if (i < 0) return parts;
  const out = [...parts];
  const before = out[i - 1];
  if (before && before.type === "literal" && /^\s+$/u.test(before.value)) out.splice(i - 1, 2);
  else out.splice(i, 1);
  return out;
}

/** A date and time in the user's locale with a 12-hour clock. */
export function formatDateTime(time: number, o: LabelOptions): string {
  return join(fmt(o, { month: "short", day: "numeric" }).formatToParts(time));
}

interface Calendar {
  year: string;
  month: string;
  day: string;
  dayPeriod: string;
}

function calendarOf(time: number, o: LabelOptions): Calendar {
  const parts = fmt(o, { year: "numeric", month: "numeric", day: "numeric" }).formatToParts(time);
  const get = (type: string) => parts.find((p) => p.type === type)?.value ?? "";
  return { year: get("year"), month: get("month"), day: get("day"), dayPeriod: get("dayPeriod").toUpperCase() };
}

/** The banner's name of a range; null without either end. */
export function rangeLabel(range: { since?: number; before?: number }, t: HistoryTranslate, o: LabelOptions): string | null {
  const { since, before } = range;
  if (since !== undefined && before !== undefined) {
    const a = calendarOf(since, o);
    const b = calendarOf(before, o);
    const sharedPeriod = a.dayPeriod === b.dayPeriod;
    if (a.year === b.year && a.month === b.month && a.day === b.day) {
      const parts = fmt(o, { month: "short", day: "numeric" }).formatRangeToParts(since, before) as (Intl.DateTimeFormatPart & { source?: string })[];
      return join(parts);
    }
    const startOptions: Intl.DateTimeFormatOptions = { month: "short", day: "numeric" };
    let endOptions: Intl.DateTimeFormatOptions = { month: "short", day: "numeric" };
    if (a.year !== b.year) {
      startOptions.year = "numeric";
      endOptions = { ...endOptions, year: "numeric" };
    } else if (a.month === b.month) {
      endOptions = { day: "numeric" };
    }
    const startParts = fmt(o, startOptions).formatToParts(since);
    const start = join(sharedPeriod ? withoutDayPeriod(startParts) : startParts);
    const end = join(fmt(o, endOptions).formatToParts(before));
    return t("rewind.rangeBoth", { start, end });
  }
  if (since !== undefined) return t("rewind.rangeSince", { start: formatDateTime(since, o), now: t("rewind.now") });
  if (before !== undefined) return t("rewind.rangeUntil", { end: formatDateTime(before, o) });
  return null;
}
