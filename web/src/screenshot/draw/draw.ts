// The one routine that draws annotations, for the overlay's canvas and for
// the saved image alike, so the user keeps exactly what they saw.
import type { Annotation, StrokeAnnotation, TextAnnotation } from "../model/annotations";
import { bounds, COLORS, SIZES } from "../model/annotations";
import type { Point, Rect, Size } from "../model/geometry";

export const TEXT_FONT_STACK = '-apple-system, "Segoe UI", system-ui, sans-serif';
const LINE_HEIGHT = 1.25;
const FIRST_LINE_OFFSET = 0.125;
const HIGHLIGHTER_WIDTH = 4;
const HIGHLIGHTER_ALPHA = 0.4;
const ARROW_HEAD_ANGLE = (25 * Math.PI) / 180;
const MOSAIC_DIVISOR = 10;
const SELECTED_GAP = 4;

export type Canvas2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

/**
 * The screenshot pixels redactions read from: `image`, and how a frame
 * point maps onto it (image x = (frame x − originX) × scaleX).
 */
export interface RedactionSource {
  image: CanvasImageSource;
  originX: number;
  originY: number;
  scaleX: number;
  scaleY: number;
}

export interface DrawOptions {
  source: RedactionSource | null;
  selectedId?: string | null;
  /** Makes a scratch canvas for the mosaic; defaults to an OffscreenCanvas or a DOM canvas. */
  makeCanvas?: (width: number, height: number) => HTMLCanvasElement | OffscreenCanvas | null;
}

function textFont(size: number): string {
  return `600 ${size}px ${TEXT_FONT_STACK}`;
}

/** The box of a text annotation in its font: the widest line, and one line height per line. */
export function measureText(ctx: Canvas2D, text: string, size: number): Size {
  ctx.save();
  ctx.font = textFont(size);
  const lines = text.split("\n");
  const width = Math.max(0, ...lines.map((line) => ctx.measureText(line).width));
  ctx.restore();
  return { width: Math.ceil(width), height: lines.length * size * LINE_HEIGHT };
}

function defaultCanvas(width: number, height: number): HTMLCanvasElement | OffscreenCanvas | null {
  if (typeof OffscreenCanvas !== "undefined") return new OffscreenCanvas(width, height);
  if (typeof document === "undefined") return null;
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

function smoothPath(ctx: Canvas2D, points: Point[]): void {
  ctx.beginPath();
  ctx.moveTo(points[0].x, points[0].y);
  if (points.length === 1) {
    ctx.lineTo(points[0].x, points[0].y);
    return;
  }
  for (let i = 1; i < points.length - 1; i++) {
    const mid = { x: (points[i].x + points[i + 1].x) / 2, y: (points[i].y + points[i + 1].y) / 2 };
    ctx.quadraticCurveTo(points[i].x, points[i].y, mid.x, mid.y);
  }
  const last = points[points.length - 1];
  ctx.lineTo(last.x, last.y);
}

function drawStroke(ctx: Canvas2D, annotation: StrokeAnnotation): void {
  const stroke = SIZES[annotation.size].stroke;
  ctx.strokeStyle = annotation.color;
  if (annotation.kind === "highlighter") {
    ctx.lineWidth = stroke * HIGHLIGHTER_WIDTH;
    ctx.globalAlpha = HIGHLIGHTER_ALPHA;
  } else {
    ctx.lineWidth = stroke;
  }
  smoothPath(ctx, annotation.points);
  ctx.stroke();
}

function drawArrow(ctx: Canvas2D, from: Point, to: Point, color: string, stroke: number): void {
  const length = Math.hypot(to.x - from.x, to.y - from.y);
  if (length === 0) return;
  const angle = Math.atan2(to.y - from.y, to.x - from.x);
  const head = Math.min(10 + 3 * stroke, length);
  ctx.strokeStyle = color;
  ctx.fillStyle = color;
  ctx.lineWidth = stroke;
  ctx.beginPath();
  ctx.moveTo(from.x, from.y);
  ctx.lineTo(to.x - head * Math.cos(angle), to.y - head * Math.sin(angle));
  ctx.stroke();
  ctx.beginPath();
  ctx.moveTo(to.x, to.y);
  ctx.lineTo(to.x - head * Math.cos(angle - ARROW_HEAD_ANGLE), to.y - head * Math.sin(angle - ARROW_HEAD_ANGLE));
  ctx.lineTo(to.x - head * Math.cos(angle + ARROW_HEAD_ANGLE), to.y - head * Math.sin(angle + ARROW_HEAD_ANGLE));
  ctx.closePath();
  ctx.fill();
}

function drawText(ctx: Canvas2D, annotation: TextAnnotation): void {
  const size = SIZES[annotation.size].text;
  ctx.font = textFont(size);
  ctx.fillStyle = annotation.color;
  ctx.textBaseline = "top";
  ctx.textAlign = "left";
  ctx.shadowColor = "rgba(0, 0, 0, 0.35)";
  ctx.shadowBlur = 3;
  ctx.shadowOffsetY = 1;
  annotation.text.split("\n").forEach((line, i) => {
    ctx.fillText(line, annotation.at.x, annotation.at.y + size * FIRST_LINE_OFFSET + i * size * LINE_HEIGHT);
  });
}

/** The number is black on the light badges and white on the others. */
function badgeInk(color: string): string {
  return color === COLORS.white || color === COLORS.yellow ? COLORS.black : COLORS.white;
}

/** The number of mosaic blocks along a side of `length` frame pixels. */
export function mosaicBlocks(length: number): number {
  return Math.max(1, Math.ceil(length / MOSAIC_DIVISOR));
}

function drawRedaction(ctx: Canvas2D, box: Rect, options: DrawOptions): void {
  const source = options.source;
  if (!source || box.width <= 0 || box.height <= 0) return;
  const columns = mosaicBlocks(box.width);
  const rows = mosaicBlocks(box.height);
  const scratch = (options.makeCanvas ?? defaultCanvas)(columns, rows);
  const small = scratch?.getContext("2d") as Canvas2D | null | undefined;
  if (!scratch || !small) throw new Error("The redaction canvas is unavailable");
  small.imageSmoothingEnabled = true;
  small.drawImage(
    source.image,
    (box.x - source.originX) * source.scaleX,
    (box.y - source.originY) * source.scaleY,
    box.width * source.scaleX,
    box.height * source.scaleY,
    0,
    0,
    columns,
    rows,
  );
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(scratch, 0, 0, columns, rows, box.x, box.y, box.width, box.height);
}

function drawSelectedFrame(ctx: Canvas2D, annotation: Annotation): void {
  const box = bounds(annotation);
  const x = box.x - SELECTED_GAP;
  const y = box.y - SELECTED_GAP;
  const width = box.width + 2 * SELECTED_GAP;
  const height = box.height + 2 * SELECTED_GAP;
  ctx.lineWidth = 1;
  ctx.setLineDash([4, 4]);
  ctx.strokeStyle = "rgba(0, 0, 0, 0.6)";
  ctx.strokeRect(x, y, width, height);
  ctx.lineDashOffset = 4;
  ctx.strokeStyle = "#FFFFFF";
  ctx.strokeRect(x, y, width, height);
}

export function drawAnnotation(ctx: Canvas2D, annotation: Annotation, options: DrawOptions): void {
  ctx.save();
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  try {
    switch (annotation.kind) {
      case "pen":
      case "highlighter":
        drawStroke(ctx, annotation);
        break;
      case "arrow":
        drawArrow(ctx, annotation.from, annotation.to, annotation.color, SIZES[annotation.size].stroke);
        break;
      case "rectangle": {
        const box = bounds(annotation);
        ctx.strokeStyle = annotation.color;
        ctx.lineWidth = SIZES[annotation.size].stroke;
        ctx.strokeRect(box.x, box.y, box.width, box.height);
        break;
      }
      case "ellipse": {
        const box = bounds(annotation);
        ctx.strokeStyle = annotation.color;
        ctx.lineWidth = SIZES[annotation.size].stroke;
        ctx.beginPath();
        ctx.ellipse(box.x + box.width / 2, box.y + box.height / 2, box.width / 2, box.height / 2, 0, 0, 2 * Math.PI);
        ctx.stroke();
        break;
      }
      case "redact":
        drawRedaction(ctx, bounds(annotation), options);
        break;
      case "text":
        drawText(ctx, annotation);
        break;
      case "step": {
        const radius = SIZES[annotation.size].badge;
        ctx.fillStyle = annotation.color;
        ctx.beginPath();
        ctx.arc(annotation.at.x, annotation.at.y, radius, 0, 2 * Math.PI);
        ctx.fill();
        ctx.fillStyle = badgeInk(annotation.color);
        ctx.font = `bold ${1.1 * radius}px ${TEXT_FONT_STACK}`;
        ctx.textAlign = "center";
        ctx.textBaseline = "middle";
        ctx.fillText(String(annotation.number), annotation.at.x, annotation.at.y);
        break;
      }
    }
  } finally {
    ctx.restore();
  }
}

/** Draws the list in order (later on top), then the selected annotation's frame. */
export function drawAnnotations(ctx: Canvas2D, annotations: readonly Annotation[], options: DrawOptions): void {
  for (const annotation of annotations) drawAnnotation(ctx, annotation, options);
  const selected = options.selectedId ? annotations.find((a) => a.id === options.selectedId) : undefined;
  if (selected) {
    ctx.save();
    try {
      drawSelectedFrame(ctx, selected);
    } finally {
      ctx.restore();
    }
  }
}
