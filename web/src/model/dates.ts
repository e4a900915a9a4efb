// Date labels of the history cards. Formatters are costly to build and a long
// list asks for hundreds of labels, so each is made once per locale and kind.
import type { Item } from "./types";

type Kind = "time" | "monthDay" | "monthDayYear" | "calendar" | "relative";

export interface DateLabelOptions {
  /** The current time; the clock's when absent. */
  now?: Date | number;
  /** The time zone of the label; the platform's when absent. */
  timeZone?: string;
}

const cache = new Map<string, Intl.DateTimeFormat | Intl.RelativeTimeFormat>();

function formatter(kind: "relative", locale: string, timeZone: string | undefined): Intl.RelativeTimeFormat;
function formatter(kind: Exclude<Kind, "relative">, locale: string, timeZone: string | undefined): Intl.DateTimeFormat;
function formatter(kind: Kind, locale: string, timeZone: string | undefined): Intl.DateTimeFormat | Intl.RelativeTimeFormat {
  const key = `${locale}\u0000${kind}\u0000${timeZone ?? ""}`;
  let f = cache.get(key);
  if (!f) {
    const zone = timeZone ? { timeZone } : {};
    switch (kind) {
      case "time":
        f = new Intl.DateTimeFormat(locale, { hour: "numeric", minute: "2-digit", hour12: true, ...zone });
        break;
      case "monthDay":
        f = new Intl.DateTimeFormat(locale, { month: "short", day: "numeric", ...zone });
        break;
      case "monthDayYear":
        f = new Intl.DateTimeFormat(locale, { month: "short", day: "numeric", year: "numeric", ...zone });
        break;
      case "calendar":
        f = new Intl.DateTimeFormat("en-US", { year: "numeric", month: "numeric", day: "numeric", ...zone });
        break;
      case "relative":
        f = new Intl.RelativeTimeFormat(locale, { numeric: "auto" });
        break;
    }
    cache.set(key, f);
  }
  return f;
}

function calendarDay(date: Date, timeZone: string | undefined): { y: number; m: number; d: number } {
  const parts = formatter("calendar", "en-US", timeZone).formatToParts(date);
  const get = (type: string) => Number(parts.find((p) => p.type === type)?.value);
  return { y: get("year"), m: get("month"), d: get("day") };
}

const dayNumber = (c: { y: number; m: number; d: number }) => Date.UTC(c.y, c.m - 1, c.d) / 86_400_000;

function capitalise(text: string, locale: string): string {
  return text.length === 0 ? text : text[0]!.toLocaleUpperCase(locale) + text.slice(1);
}

function timeText(date: Date, locale: string, timeZone: string | undefined): string {
  return formatter("time", locale, timeZone)
    .formatToParts(date)
    .map((p) => (p.type === "dayPeriod" ? p.value.toLocaleUpperCase(locale) : p.value))
    .join("");
}

export function dateLabel(iso: string | null | undefined, locale: string, options: DateLabelOptions = {}): string {
  if (typeof iso !== "string" || iso.length === 0) return "";
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return "";
  const { timeZone } = options;
  const now = new Date(options.now ?? Date.now());
  const day = calendarDay(date, timeZone);
  const today = calendarDay(now, timeZone);
  const diff = dayNumber(day) - dayNumber(today);
  let dayText: string;
  if (diff === 0 || diff === -1) {
    dayText = capitalise(formatter("relative", locale, undefined).format(diff, "day"), locale);
  } else {
    dayText = formatter(day.y === today.y ? "monthDay" : "monthDayYear", locale, timeZone).format(date);
  }
  return `${dayText}, ${timeText(date, locale, timeZone)}`;
}

export function itemDateLabel(item: Pick<Item, "createdAt">, locale: string, options?: DateLabelOptions): string {
  return dateLabel(item.createdAt ?? null, locale, options);
}
