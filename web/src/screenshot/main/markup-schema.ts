// The overlay's markup as the main window accepts it before drawing: known
// kinds, finite numbers and a selection of positive size. Anything else is
// refused, so a redaction is never silently dropped from a saved image.
import { z } from "zod";
import type { Markup } from "../model/annotations";

const num = z.number().finite();
const point = z.object({ x: num, y: num });
const size = z.enum(["thin", "medium", "thick"]);
const id = z.string();
const color = z.string();

const annotation = z.discriminatedUnion("kind", [
  z.object({ id, kind: z.enum(["pen", "highlighter"]), color, size, points: z.array(point) }),
  z.object({ id, kind: z.enum(["arrow", "rectangle", "ellipse"]), color, size, from: point, to: point }),
  z.object({ id, kind: z.literal("redact"), from: point, to: point }),
  z.object({ id, kind: z.literal("text"), color, size, at: point, text: z.string(), box: z.object({ width: num, height: num }) }),
  z.object({ id, kind: z.literal("step"), color, size, at: point, number: num }),
]);

const markup = z.object({
  annotations: z.array(annotation),
  selection: z.object({ x: num, y: num, width: num.positive(), height: num.positive() }),
});

export const MALFORMED_MARKUP = "The screenshot markup is malformed";

/** The markup, checked; null stays null. */
export function checkMarkup(value: unknown): Markup | null {
  if (value === null || value === undefined) return null;
  const parsed = markup.safeParse(value);
  if (!parsed.success) throw new Error(MALFORMED_MARKUP);
  return parsed.data as Markup;
}
