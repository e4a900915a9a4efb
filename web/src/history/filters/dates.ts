// The date view's draft: local date-time texts, presets and what Apply sends.
export type Preset = "oneHour" | "today" | "sevenDays" | "thirtyDays";
export const PRESETS: readonly Preset[] = ["oneHour", "today", "sevenDays", "thirtyDays"];

export interface DateDraft {
  sinceText: string;
  beforeText: string;
  sinceEdited: boolean;
  beforeEdited: boolean;
  originalSince: string | null;
  originalBefore: string | null;
}

export type DateError = "invalid" | "reversed";

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

/** yyyy-MM-ddTHH:mm:ss in the page's time zone. */
export function formatLocal(time: number): string {
  const d = new Date(time);
  return `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

/**
 * A local date-time text as a time, or null when it names no real local time:
 * the fields must come back unchanged, which refuses 30 February and a time
 * that a daylight-saving change skips.
 */
export function parseLocal(text: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(text);
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1).map((v) => (v === undefined ? 0 : Number(v))) as [number, number, number, number, number, number];
  const date = new Date(y, mo - 1, d, h, mi, s);
  if (
    date.getFullYear() !== y ||
    date.getMonth() !== mo - 1 ||
    date.getDate() !== d ||
    date.getHours() !== h ||
    date.getMinutes() !== mi ||
    date.getSeconds() !== s
  )
    return null;
  return date.getTime();
}

export function presetSince(preset: Preset, now: number): number {
  switch (preset) {
    case "oneHour":
      return now - 3_600_000;
    case "today": {
      const d = new Date(now);
      return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
    }
    case "sevenDays":
      return now - 604_800_000;
    case "thirtyDays":
      return now - 2_592_000_000;
  }
}

export function draftOf(range: { since?: string; before?: string } | undefined): DateDraft {
  const text = (iso: string | undefined) => {
    const t = iso === undefined ? NaN : Date.parse(iso);
    return Number.isNaN(t) ? "" : formatLocal(t);
  };
  return {
    sinceText: text(range?.since),
    beforeText: text(range?.before),
    sinceEdited: false,
    beforeEdited: false,
    originalSince: range?.since ?? null,
    originalBefore: range?.before ?? null,
  };
}

export function withPreset(draft: DateDraft, preset: Preset, now: number): DateDraft {
  return { ...draft, sinceText: formatLocal(presetSince(preset, now)), beforeText: "", sinceEdited: true, beforeEdited: true };
}

type End = { kind: "none" } | { kind: "time"; time: number; iso: string } | { kind: "invalid" };

function end(text: string, edited: boolean, original: string | null, emptyIso: string | null): End {
  if (!edited && original !== null) return { kind: "time", time: Date.parse(original), iso: original };
  if (text === "") return emptyIso === null ? { kind: "none" } : { kind: "time", time: Date.parse(emptyIso), iso: emptyIso };
  const time = parseLocal(text);
  return time === null ? { kind: "invalid" } : { kind: "time", time, iso: new Date(time).toISOString() };
}

/**
 * The range Apply hands on: an empty start is none, an empty end is now, and an
 * untouched end keeps its original text exactly, not one rounded to seconds.
 */
export function resolveDraft(draft: DateDraft, now: number): { range: { since?: string; before: string } } | { error: DateError } {
  const since = end(draft.sinceText, draft.sinceEdited, draft.originalSince, null);
  const before = end(draft.beforeText, draft.beforeEdited, draft.originalBefore, new Date(now).toISOString());
  if (since.kind === "invalid" || before.kind === "invalid") return { error: "invalid" };
  if (before.kind !== "time") return { error: "invalid" };
  if (since.kind === "time" && since.time > before.time) return { error: "reversed" };
  return { range: since.kind === "time" ? { since: since.iso, before: before.iso } : { before: before.iso } };
}
