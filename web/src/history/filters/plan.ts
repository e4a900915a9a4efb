// Assisted search: turning a natural-language query into extra filtered
// queries that run beside the store's plain ranked search.
import { canonicalFilter, type Item, type ItemsFilter } from "../../model";
import { z } from "../../lib/schema";

export type PlanKind = "image" | "link";
export type PlanDay = "today" | "yesterday";

export interface SearchPlan {
  terms: string;
  type: PlanKind | null;
  day: PlanDay | null;
}

export const MAX_PLAN_TERMS = 240;
export const MAX_AI_QUERY = 300;

const DAY_WORDS = new Set(["today", "yesterday"]);
const KIND_WORDS: Record<string, PlanKind> = { screenshot: "image", image: "image", link: "link" };
const FILLER = new Set(["the", "a", "an", "i", "copied", "from", "in", "on", "that", "with"]);

const wordsOf = (text: string) => text.trim().split(/\s+/).filter((w) => w.length > 0);

/** "*" and blank searches list everything: they neither rank nor plan. */
export function plannableQuery(search: string | null | undefined): string | null {
  const q = search?.trim() ?? "";
  return q.length > 0 && q !== "*" ? q : null;
}

/** The plan read from the query's own words, or null when it holds no hint. */
export function localPlan(query: string): SearchPlan | null {
  const words = wordsOf(query);
  if (words.length < 3) return null;
  const lower = words.map((w) => w.toLowerCase());
  const day = (lower.find((w) => DAY_WORDS.has(w)) as PlanDay | undefined) ?? null;
  const kindWord = lower.find((w) => w in KIND_WORDS);
  const type = kindWord ? KIND_WORDS[kindWord]! : null;
  const from = lower.some((w, i) => w === "from" && i + 1 < lower.length);
  if (!day && !type && !from) return null;
  const terms = words
    .filter((_, i) => !DAY_WORDS.has(lower[i]!) && !(lower[i]! in KIND_WORDS) && !FILLER.has(lower[i]!))
    .join(" ")
    .slice(0, MAX_PLAN_TERMS)
    .trim();
  return { terms, type, day };
}

/** The local calendar day `day` relative to `now`, ending at its last millisecond. */
export function dayRange(day: PlanDay, now: number): { since: number; before: number } {
  const d = new Date(now);
  const start = new Date(d.getFullYear(), d.getMonth(), d.getDate() - (day === "yesterday" ? 1 : 0));
  const next = new Date(start.getFullYear(), start.getMonth(), start.getDate() + 1);
  return { since: start.getTime(), before: next.getTime() - 1 };
}

/** The filter a plan asks for on top of the current one, or null when it adds nothing or selects nothing. */
export function plannedFilter(plan: SearchPlan, filter: ItemsFilter, query: string, now: number): ItemsFilter | null {
  const terms = plan.terms.trim();
  if (terms === "*") return null;
  if (!terms && !plan.type && !plan.day) return null;
  if (terms === query.trim() && !plan.type && !plan.day) return null;
  if (plan.type && filter.types && filter.types.length > 0 && !filter.types.includes(plan.type)) return null;
  const { search: _search, ...rest } = filter;
  const out: ItemsFilter = terms ? { ...rest, search: terms } : rest;
  if (plan.type) out.types = [plan.type];
  if (plan.day) {
    const day = dayRange(plan.day, now);
    const since = Math.max(day.since, filter.range?.since ? Date.parse(filter.range.since) : -Infinity);
    const before = Math.min(day.before, filter.range?.before ? Date.parse(filter.range.before) : Infinity);
    if (!(since < before)) return null;
    out.range = { since: new Date(since).toISOString(), before: new Date(before).toISOString() };
  }
  return canonicalFilter(out);
}

// Limits count UTF-16 units like the store does; the validator's own length
// rule counts otherwise, so the length is checked by hand.
const aiPlanSchema = z.object({
  terms: z.string().refine((s) => s.length <= MAX_PLAN_TERMS),
  type: z.enum(["image", "link"]).nullable(),
  day: z.enum(["today", "yesterday"]).nullable(),
});

/** The AI service's answer as a plan, or null when it is not one. */
export function readAiPlan(answer: unknown): SearchPlan | null {
  const parsed = aiPlanSchema.safeParse(answer);
  if (!parsed.success) return null;
  return { terms: parsed.data.terms.trim(), type: parsed.data.type, day: parsed.data.day };
}

/** Whether the query may go to the AI service; items already loaded that match it exactly make it pointless. */
export function asksAiPlan(query: string, loaded: readonly Pick<Item, "id" | "text">[]): boolean {
  if (query.length > MAX_AI_QUERY || wordsOf(query).length < 3) return false;
  if (/^[A-Za-z][\w+.-]*:\/\//.test(query.trim())) return false;
  const q = query.trim().toLowerCase();
  return !loaded.some((item) => item.id === query.trim() || (typeof item.text === "string" && item.text.trim().toLowerCase() === q));
}

/** Items merged by id: those already shown keep their order, new ones follow. */
export function mergeById<T extends { id: string }>(current: readonly T[], incoming: readonly T[]): T[] {
  const seen = new Set(current.map((i) => i.id));
  const out = [...current];
  for (const item of incoming) {
    if (seen.has(item.id)) continue;
    seen.add(item.id);
    out.push(item);
  }
  return out;
}
