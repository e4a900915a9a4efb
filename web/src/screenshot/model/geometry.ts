// Geometry of the overlay: everything is kept in frame (logical) pixels and
// only turned into image pixels for the crop and the size label.

export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

/** The selection in image pixels, as the native crop takes it. */
export interface Crop {
  sx: number;
  sy: number;
  width: number;
  height: number;
}

/** The box the stage occupies on the page, as getBoundingClientRect gives it. */
export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export type Handle = "nw" | "n" | "ne" | "e" | "se" | "s" | "sw" | "w";

export const HANDLES: readonly Handle[] = ["nw", "n", "ne", "e", "se", "s", "sw", "w"];

/** Selections narrower or lower than this are dropped on release. */
export const MIN_SELECTION = 8;

export function clamp(value: number, low: number, high: number): number {
  return Math.min(Math.max(value, low), high);
}

function ratio(pixels: number, frame: number): number {
  return frame > 0 ? pixels / frame : 1;
}

export function clampPoint(point: Point, frame: Size): Point {
  return { x: clamp(point.x, 0, frame.width), y: clamp(point.y, 0, frame.height) };
}

export function rectFromPoints(a: Point, b: Point): Rect {
  return {
    x: Math.min(a.x, b.x),
    y: Math.min(a.y, b.y),
    width: Math.abs(b.x - a.x),
    height: Math.abs(b.y - a.y),
  };
}

export function contains(rect: Rect, point: Point): boolean {
  return point.x >= rect.x && point.x <= rect.x + rect.width && point.y >= rect.y && point.y <= rect.y + rect.height;
}

/**
 * Turns a pointer position into frame pixels through the stage's box, so a
 * window that has not yet reached the frame's size neither shifts nor
 * scales the selection.
 */
export function framePoint(clientX: number, clientY: number, box: Box, frame: Size): Point {
  return {
    x: (clientX - box.left) * (box.width > 0 ? frame.width / box.width : 1),
    y: (clientY - box.top) * (box.height > 0 ? frame.height / box.height : 1),
  };
}

/** The selection in image pixels; width and height stay at least 1 and inside the image. */
export function cropOf(selection: Rect, frame: Size, pixels: Size): Crop {
  const rx = ratio(pixels.width, frame.width);
  const ry = ratio(pixels.height, frame.height);
  const sx = clamp(Math.round(selection.x * rx), 0, pixels.width - 1);
  const sy = clamp(Math.round(selection.y * ry), 0, pixels.height - 1);
  const width = clamp(Math.round((selection.x + selection.width) * rx) - sx, 1, pixels.width - sx);
  const height = clamp(Math.round((selection.y + selection.height) * ry) - sy, 1, pixels.height - sy);
  return { sx, sy, width, height };
}

/** The size label's numbers: the selection's size in image pixels. */
export function selectionPixels(selection: Rect, frame: Size, pixels: Size): Size {
  return {
    width: Math.round(selection.width * ratio(pixels.width, frame.width)),
    height: Math.round(selection.height * ratio(pixels.height, frame.height)),
  };
}

/** The annotation canvas's backing store: the frame times the device pixel ratio. */
export function canvasBacking(frame: Size, devicePixelRatio: number): Size {
  return {
    width: Math.round(frame.width * devicePixelRatio),
    height: Math.round(frame.height * devicePixelRatio),
  };
}

export type ToolbarSide = "below" | "above" | "inside";

export interface ToolbarPlacement {
  left: number;
  top: number;
  side: ToolbarSide;
}

const TOOLBAR_GAP = 8;
const TOOLBAR_INSIDE = 12;

/**
 * Below the selection when it fits above the frame's bottom with a margin,
 * else above it when there is room, else inside near its bottom; centred on
 * the selection and kept inside the frame's sides.
 */
export function toolbarPlacement(selection: Rect, toolbar: Size, frame: Size): ToolbarPlacement {
  const bottom = selection.y + selection.height;
  let side: ToolbarSide;
  let top: number;
  if (bottom + TOOLBAR_GAP + toolbar.height + TOOLBAR_GAP <= frame.height) {
    side = "below";
    top = bottom + TOOLBAR_GAP;
  } else if (selection.y - TOOLBAR_GAP - toolbar.height >= TOOLBAR_GAP) {
    side = "above";
    top = selection.y - TOOLBAR_GAP - toolbar.height;
  } else {
    side = "inside";
    top = bottom - TOOLBAR_INSIDE - toolbar.height;
  }
  const centred = selection.x + selection.width / 2 - toolbar.width / 2;
  const left = Math.max(TOOLBAR_GAP, Math.min(centred, frame.width - TOOLBAR_GAP - toolbar.width));
  return { left, top, side };
}

/** A new selection drawn from the press point to the current point, both inside the frame. */
export function drawnSelection(from: Point, to: Point, frame: Size): Rect {
  return rectFromPoints(clampPoint(from, frame), clampPoint(to, frame));
}

/** The selection moved by (dx, dy), kept inside the frame. */
export function movedRect(rect: Rect, dx: number, dy: number, frame: Size): Rect {
  return {
    ...rect,
    x: clamp(rect.x + dx, 0, Math.max(0, frame.width - rect.width)),
    y: clamp(rect.y + dy, 0, Math.max(0, frame.height - rect.height)),
  };
}

/**
 * The selection resized from one handle: the moving edges stay inside the
 * frame and never pass their opposite edge (the size stays at least 1).
 */
export function resizedRect(rect: Rect, handle: Handle, dx: number, dy: number, frame: Size): Rect {
  let left = rect.x;
  let top = rect.y;
  let right = rect.x + rect.width;
  let bottom = rect.y + rect.height;
  if (handle.includes("w")) left = clamp(left + dx, 0, right - 1);
  if (handle.includes("e")) right = clamp(right + dx, left + 1, frame.width);
  if (handle.includes("n")) top = clamp(top + dy, 0, bottom - 1);
  if (handle.includes("s")) bottom = clamp(bottom + dy, top + 1, frame.height);
  return { x: left, y: top, width: right - left, height: bottom - top };
}
