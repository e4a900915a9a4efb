// The annotation kinds the overlay draws, their sizes and colours, and the
// pure rules over them: emptiness, Shift snapping, bounds and the hit test.
import type { Point, Rect, Size } from "./geometry";
import { rectFromPoints } from "./geometry";

export const COLORS = {
  red: "#FF3B30",
  orange: "#FF9500",
  yellow: "#FFCC00",
  green: "#34C759",
  blue: "#0A84FF",
  purple: "#AF52DE",
  white: "#FFFFFF",
  black: "#000000",
} as const;

export type ColorName = keyof typeof COLORS;
export const COLOR_NAMES = Object.keys(COLORS) as ColorName[];

export type SizeName = "thin" | "medium" | "thick";
export const SIZE_NAMES: readonly SizeName[] = ["thin", "medium", "thick"];

export const SIZES: Record<SizeName, { stroke: number; text: number; badge: number }> = {
  thin: { stroke: 2, text: 16, badge: 11 },
  medium: { stroke: 4, text: 24, badge: 14 },
  thick: { stroke: 8, text: 36, badge: 18 },
};

export function nextSize(size: SizeName): SizeName {
  return SIZE_NAMES[(SIZE_NAMES.indexOf(size) + 1) % SIZE_NAMES.length];
}

export type Tool = "select" | "pen" | "highlighter" | "arrow" | "rectangle" | "ellipse" | "text" | "redact" | "step";

export const TOOLS: readonly Tool[] = [
  "select",
  "pen",
  "highlighter",
  "arrow",
  "rectangle",
  "ellipse",
  "text",
  "redact",
  "step",
];

/** The key that picks each tool, in toolbar order. */
export const TOOL_KEYS: Record<Tool, string> = {
  select: "V",
  pen: "P",
  highlighter: "H",
  arrow: "A",
  rectangle: "R",
  ellipse: "O",
  text: "T",
  redact: "B",
  step: "N",
};

export type StrokeAnnotation = {
  id: string;
  kind: "pen" | "highlighter";
  color: string;
  size: SizeName;
  points: Point[];
};
export type ShapeAnnotation = {
  id: string;
  kind: "arrow" | "rectangle" | "ellipse";
  color: string;
  size: SizeName;
  from: Point;
  to: Point;
};
export type RedactAnnotation = { id: string; kind: "redact"; from: Point; to: Point };
export type TextAnnotation = {
  id: string;
  kind: "text";
  color: string;
  size: SizeName;
  at: Point;
  text: string;
  box: Size;
};
export type StepAnnotation = {
  id: string;
  kind: "step";
  color: string;
  size: SizeName;
  at: Point;
  number: number;
};

export type Annotation = StrokeAnnotation | ShapeAnnotation | RedactAnnotation | TextAnnotation | StepAnnotation;

export interface Markup {
  annotations: Annotation[];
  selection: Rect;
}

/** Shapes closer than this in both directions are dropped on release. */
const MIN_SHAPE = 3;
/** Slack around a line's stroke that still counts as a hit. */
const LINE_SLACK = 6;

export function strokeWidth(annotation: StrokeAnnotation | ShapeAnnotation): number {
  const base = SIZES[annotation.size].stroke;
  return annotation.kind === "highlighter" ? base * 4 : base;
}

export function isEmpty(annotation: Annotation): boolean {
  switch (annotation.kind) {
    case "pen":
    case "highlighter":
      return annotation.points.length < 2;
    case "arrow":
    case "rectangle":
    case "ellipse":
    case "redact":
      return Math.abs(annotation.to.x - annotation.from.x) < MIN_SHAPE &&
        Math.abs(annotation.to.y - annotation.from.y) < MIN_SHAPE;
    case "text":
      return annotation.text.trim() === "";
    case "step":
      return false;
  }
}

/** Shift snapping: arrows to multiples of 45°, boxes to squares of the larger side. */
export function snapped(kind: "arrow" | "rectangle" | "ellipse" | "redact", from: Point, to: Point): Point {
  const dx = to.x - from.x;
  const dy = to.y - from.y;
  if (kind === "arrow") {
    const length = Math.hypot(dx, dy);
    const step = Math.PI / 4;
    const angle = Math.round(Math.atan2(dy, dx) / step) * step;
    return { x: from.x + length * Math.cos(angle), y: from.y + length * Math.sin(angle) };
  }
  const side = Math.max(Math.abs(dx), Math.abs(dy));
  return { x: from.x + (dx < 0 ? -side : side), y: from.y + (dy < 0 ? -side : side) };
}

export function bounds(annotation: Annotation): Rect {
  switch (annotation.kind) {
    case "pen":
    case "highlighter": {
      const xs = annotation.points.map((p) => p.x);
      const ys = annotation.points.map((p) => p.y);
      const half = strokeWidth(annotation) / 2;
      const x = Math.min(...xs) - half;
      const y = Math.min(...ys) - half;
      return { x, y, width: Math.max(...xs) + half - x, height: Math.max(...ys) + half - y };
    }
    case "arrow":
    case "rectangle":
    case "ellipse":
    case "redact":
      return rectFromPoints(annotation.from, annotation.to);
    case "text":
      return { x: annotation.at.x, y: annotation.at.y, ...annotation.box };
    case "step": {
      const r = SIZES[annotation.size].badge;
      return { x: annotation.at.x - r, y: annotation.at.y - r, width: 2 * r, height: 2 * r };
    }
  }
}

function segmentDistance(p: Point, a: Point, b: Point): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const lengthSquared = dx * dx + dy * dy;
  const t = lengthSquared === 0 ? 0 : Math.max(0, Math.min(1, ((p.x - a.x) * dx + (p.y - a.y) * dy) / lengthSquared));
  return Math.hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

export function hits(annotation: Annotation, point: Point): boolean {
  if (annotation.kind === "pen" || annotation.kind === "highlighter" || annotation.kind === "arrow") {
    const points = annotation.kind === "arrow" ? [annotation.from, annotation.to] : (annotation as StrokeAnnotation).points;
    const reach = LINE_SLACK + strokeWidth(annotation) / 2;
    if (points.length === 1) return segmentDistance(point, points[0], points[0]) <= reach;
    for (let i = 1; i < points.length; i++) {
      if (segmentDistance(point, points[i - 1], points[i]) <= reach) return true;
    }
    return false;
  }
  const box = bounds(annotation);
  return point.x >= box.x && point.x <= box.x + box.width && point.y >= box.y && point.y <= box.y + box.height;
}

/** The topmost annotation under the point (later ones are drawn on top). */
export function hitTest(annotations: readonly Annotation[], point: Point): Annotation | undefined {
  for (let i = annotations.length - 1; i >= 0; i--) {
    if (hits(annotations[i], point)) return annotations[i];
  }
  return undefined;
}

export function nextStepNumber(annotations: readonly Annotation[]): number {
  let highest = 0;
  for (const annotation of annotations) {
    if (annotation.kind === "step") highest = Math.max(highest, annotation.number);
  }
  return highest + 1;
}

export function translated(annotation: Annotation, dx: number, dy: number): Annotation {
  const move = (p: Point): Point => ({ x: p.x + dx, y: p.y + dy });
  switch (annotation.kind) {
    case "pen":
    case "highlighter":
      return { ...annotation, points: annotation.points.map(move) };
    case "arrow":
    case "rectangle":
    case "ellipse":
    case "redact":
      return { ...annotation, from: move(annotation.from), to: move(annotation.to) };
    case "text":
    case "step":
      return { ...annotation, at: move(annotation.at) };
  }
}
