// The overlay's editor state as one pure reducer over frame coordinates.
// The view turns pointer and key events into actions and performs the side
// effects (hand-over, cancel) once `closing` becomes set.
import type { Annotation, ColorName, Markup, SizeName, TextAnnotation, Tool } from "./annotations";
import { COLORS, hitTest, isEmpty, nextSize, nextStepNumber, snapped, translated } from "./annotations";
import type { Crop, Handle, Point, Rect, Size } from "./geometry";
import {
  MIN_SELECTION,
  clampPoint,
  contains,
  cropOf,
  drawnSelection,
  movedRect,
  resizedRect,
} from "./geometry";

export type EditorAction = "save" | "extract" | "describe";

/** How many earlier annotation lists undo keeps. */
export const HISTORY_LIMIT = 100;
/** Two presses on one text within this many milliseconds open it for editing. */
export const DOUBLE_PRESS_MS = 400;

export interface TextDraft {
  at: Point;
  color: string;
  size: SizeName;
  value: string;
  /** The measured box of `value`, kept current by the view as the user types. */
  box: Size;
  editing: string | null;
}

type Gesture =
  | { kind: "select"; from: Point }
  | { kind: "move"; from: Point; origin: Rect }
  | { kind: "resize"; handle: Handle; from: Point; origin: Rect }
  | { kind: "draw"; annotation: Annotation; shift: boolean }
  | { kind: "drag"; id: string; from: Point; before: Annotation[]; moved: boolean };

export type Closing =
  | { kind: "action"; action: EditorAction; crop: Crop; markup: Markup | null }
  | { kind: "cancel" };

export interface EditorState {
  frame: Size;
  pixels: Size;
  canExtract: boolean;
  canDescribe: boolean;
  selection: Rect | null;
  tool: Tool;
  color: ColorName;
  size: SizeName;
  annotations: Annotation[];
  past: Annotation[][];
  future: Annotation[][];
  selectedId: string | null;
  textDraft: TextDraft | null;
  paletteOpen: boolean;
  expanding: boolean;
  closing: Closing | null;
  gesture: Gesture | null;
  nextId: number;
  lastPress: { id: string; time: number } | null;
}

export interface EditorOptions {
  frame: Size;
  pixels: Size;
  canExtract?: boolean;
  canDescribe?: boolean;
}

export function initialEditor(options: EditorOptions): EditorState {
  return {
    frame: options.frame,
    pixels: options.pixels,
    canExtract: options.canExtract ?? false,
    canDescribe: options.canDescribe ?? false,
    selection: null,
    tool: "select",
    color: "red",
    size: "medium",
    annotations: [],
    past: [],
    future: [],
    selectedId: null,
    textDraft: null,
    paletteOpen: false,
    expanding: false,
    closing: null,
    gesture: null,
    nextId: 1,
    lastPress: null,
  };
}

export type EditorEvent =
  | { type: "pointerDown"; point: Point; shift?: boolean; time?: number }
  | { type: "handleDown"; handle: Handle; point: Point }
  | { type: "pointerMove"; points: Point[]; shift?: boolean }
  | { type: "pointerUp" }
  | { type: "pointerCancel" }
  | { type: "selectAll" }
  | { type: "expandDone" }
  | { type: "setTool"; tool: Tool }
  | { type: "setColor"; color: ColorName }
  | { type: "togglePalette" }
  | { type: "cycleSize" }
  | { type: "undo" }
  | { type: "redo" }
  | { type: "deleteSelected" }
  | { type: "nudge"; dx: number; dy: number; shift?: boolean; handle?: Handle | null }
  | { type: "textChange"; value: string; box: Size }
  | { type: "textCommit" }
  | { type: "escape" }
  | { type: "act"; action: EditorAction }
  | { type: "cancel" };

function withAnnotations(state: EditorState, annotations: Annotation[], before = state.annotations): EditorState {
  const past = [...state.past, before];
  if (past.length > HISTORY_LIMIT) past.splice(0, past.length - HISTORY_LIMIT);
  return { ...state, annotations, past, future: [] };
}

function newId(state: EditorState): [string, EditorState] {
  return [`annotation-${state.nextId}`, { ...state, nextId: state.nextId + 1 }];
}

/** Commits the text being typed: blank adds nothing, blank over an existing text removes it, unchanged changes nothing. */
function commitText(state: EditorState): EditorState {
  const draft = state.textDraft;
  if (!draft) return state;
  const closed = { ...state, textDraft: null };
  const blank = draft.value.trim() === "";
  if (draft.editing === null) {
    if (blank) return closed;
    const [id, next] = newId(closed);
    const text: TextAnnotation = {
      id,
      kind: "text",
      color: draft.color,
      size: draft.size,
      at: draft.at,
      text: draft.value,
      box: draft.box,
    };
    return withAnnotations(next, [...next.annotations, text]);
  }
  const existing = state.annotations.find((a) => a.id === draft.editing);
  if (!existing || existing.kind !== "text") return closed;
  if (blank) {
    return {
      ...withAnnotations(closed, closed.annotations.filter((a) => a.id !== draft.editing)),
      selectedId: state.selectedId === draft.editing ? null : state.selectedId,
    };
  }
  if (draft.value === existing.text) return closed;
  const updated: TextAnnotation = { ...existing, text: draft.value, box: draft.box };
  return withAnnotations(closed, closed.annotations.map((a) => (a.id === existing.id ? updated : a)));
}

function startDrawing(state: EditorState, point: Point): EditorState {
  const color = COLORS[state.color];
  const size = state.size;
  switch (state.tool) {
    case "pen":
    case "highlighter":
      return { ...state, gesture: { kind: "draw", shift: false, annotation: { id: "", kind: state.tool, color, size, points: [point] } } };
    case "arrow":
    case "rectangle":
    case "ellipse":
      return { ...state, gesture: { kind: "draw", shift: false, annotation: { id: "", kind: state.tool, color, size, from: point, to: point } } };
    case "redact":
      return { ...state, gesture: { kind: "draw", shift: false, annotation: { id: "", kind: "redact", from: point, to: point } } };
    case "text":
      return { ...state, textDraft: { at: point, color, size, value: "", box: { width: 0, height: 0 }, editing: null } };
    case "step": {
      const [id, next] = newId(state);
      const step: Annotation = { id, kind: "step", color, size, at: point, number: nextStepNumber(state.annotations) };
      return withAnnotations(next, [...next.annotations, step]);
    }
    case "select":
      return state;
  }
}

function pointerDown(state: EditorState, point: Point, time: number): EditorState {
  const p = clampPoint(point, state.frame);
  if (state.textDraft) state = commitText(state);
  const inside = state.selection !== null && contains(state.selection, p);
  if (!inside) {
    // The press starts a new selection at once, so a click without a drag clears it.
    return { ...state, selectedId: null, selection: { ...p, width: 0, height: 0 }, gesture: { kind: "select", from: p } };
  }
  if (state.tool !== "select") return startDrawing(state, p);
  const hit = hitTest(state.annotations, p);
  if (!hit) {
    return { ...state, selectedId: null, lastPress: null, gesture: { kind: "move", from: p, origin: state.selection! } };
  }
  if (hit.kind === "text" && state.lastPress?.id === hit.id && time - state.lastPress.time <= DOUBLE_PRESS_MS) {
    return {
      ...state,
      selectedId: hit.id,
      lastPress: null,
      textDraft: { at: hit.at, color: hit.color, size: hit.size, value: hit.text, box: hit.box, editing: hit.id },
    };
  }
  return {
    ...state,
    selectedId: hit.id,
    lastPress: { id: hit.id, time },
    gesture: { kind: "drag", id: hit.id, from: p, before: state.annotations, moved: false },
  };
}

function drawTo(annotation: Annotation, points: Point[], shift: boolean): Annotation {
  const last = points[points.length - 1];
  switch (annotation.kind) {
    case "pen":
    case "highlighter": {
      const kept = [...annotation.points];
      for (const p of points) {
        const tail = kept[kept.length - 1];
        if (Math.hypot(p.x - tail.x, p.y - tail.y) >= 1) kept.push(p);
      }
      return { ...annotation, points: kept };
    }
    case "arrow":
    case "rectangle":
    case "ellipse":
    case "redact":
      return { ...annotation, to: shift ? snapped(annotation.kind, annotation.from, last) : last };
    default:
      return annotation;
  }
}

function pointerMove(state: EditorState, raw: Point[], shift: boolean): EditorState {
  const gesture = state.gesture;
  if (!gesture || raw.length === 0) return state;
  const points = raw.map((p) => clampPoint(p, state.frame));
  const p = points[points.length - 1];
  switch (gesture.kind) {
    case "select":
      return { ...state, selection: drawnSelection(gesture.from, p, state.frame) };
    case "move":
      return { ...state, selection: movedRect(gesture.origin, p.x - gesture.from.x, p.y - gesture.from.y, state.frame) };
    case "resize":
      return {
        ...state,
        selection: resizedRect(gesture.origin, gesture.handle, p.x - gesture.from.x, p.y - gesture.from.y, state.frame),
      };
    case "draw":
      return { ...state, gesture: { ...gesture, shift, annotation: drawTo(gesture.annotation, points, shift) } };
    case "drag": {
      const dx = p.x - gesture.from.x;
      const dy = p.y - gesture.from.y;
      const annotations = gesture.before.map((a) => (a.id === gesture.id ? translated(a, dx, dy) : a));
      return { ...state, annotations, gesture: { ...gesture, moved: gesture.moved || dx !== 0 || dy !== 0 } };
    }
  }
}

function pointerUp(state: EditorState): EditorState {
  const gesture = state.gesture;
  if (!gesture) return state;
  const done = { ...state, gesture: null };
  switch (gesture.kind) {
    case "select": {
      const s = state.selection;
      if (s === null || s.width < MIN_SELECTION || s.height < MIN_SELECTION) return { ...done, selection: null };
      return done;
    }
    case "move":
    case "resize":
      return done;
    case "draw": {
      if (isEmpty(gesture.annotation)) return done;
      const [id, next] = newId(done);
      return withAnnotations(next, [...next.annotations, { ...gesture.annotation, id }]);
    }
    case "drag":
      return gesture.moved ? { ...withAnnotations(done, done.annotations, gesture.before) } : done;
  }
}

function pointerCancel(state: EditorState): EditorState {
  const gesture = state.gesture;
  if (!gesture) return state;
  if (gesture.kind === "drag") return { ...state, annotations: gesture.before, gesture: null };
  if (gesture.kind === "select") {
    const s = state.selection;
    const keep = s !== null && s.width >= MIN_SELECTION && s.height >= MIN_SELECTION;
    return { ...state, selection: keep ? s : null, gesture: null };
  }
  return { ...state, gesture: null };
}

export function markupOf(state: EditorState): Markup | null {
  if (state.annotations.length === 0 || state.selection === null) return null;
  return { annotations: state.annotations, selection: state.selection };
}

function act(state: EditorState, action: EditorAction): EditorState {
  if (state.selection === null) return state;
  if (action === "extract" && !state.canExtract) return state;
  if (action === "describe" && !state.canDescribe) return state;
  const committed = { ...commitText(state), gesture: null };
  const crop = cropOf(committed.selection!, committed.frame, committed.pixels);
  return { ...committed, closing: { kind: "action", action, crop, markup: markupOf(committed) } };
}

function nudge(state: EditorState, dx: number, dy: number, shift: boolean, handle: Handle | null): EditorState {
  if (state.selectedId !== null) {
    const step = shift ? 10 : 1;
    const annotations = state.annotations.map((a) => (a.id === state.selectedId ? translated(a, dx * step, dy * step) : a));
    return withAnnotations(state, annotations);
  }
  if (state.selection === null) return state;
  if (shift || handle) {
    return { ...state, selection: resizedRect(state.selection, handle ?? "se", dx, dy, state.frame) };
  }
  return { ...state, selection: movedRect(state.selection, dx, dy, state.frame) };
}

export function editorReducer(state: EditorState, event: EditorEvent): EditorState {
  // After an action or a cancel the overlay is closing and takes no more input.
  if (state.closing) return state;
  switch (event.type) {
    case "pointerDown":
      return pointerDown(state, event.point, event.time ?? 0);
    case "handleDown": {
      if (!state.selection) return state;
      const from = clampPoint(event.point, state.frame);
      return { ...commitText(state), gesture: { kind: "resize", handle: event.handle, from, origin: state.selection } };
    }
    case "pointerMove":
      return pointerMove(state, event.points, event.shift ?? false);
    case "pointerUp":
      return pointerUp(state);
    case "pointerCancel":
      return pointerCancel(state);
    case "selectAll":
      return {
        ...state,
        selection: { x: 0, y: 0, width: state.frame.width, height: state.frame.height },
        expanding: true,
        gesture: null,
      };
    case "expandDone":
      return { ...state, expanding: false };
    case "setTool":
      return { ...state, tool: event.tool, selectedId: event.tool === "select" ? state.selectedId : null };
    case "setColor":
      return { ...state, color: event.color, paletteOpen: false };
    case "togglePalette":
      return { ...state, paletteOpen: !state.paletteOpen };
    case "cycleSize":
      return { ...state, size: nextSize(state.size) };
    case "undo": {
      if (state.past.length === 0) return state;
      const previous = state.past[state.past.length - 1];
      return {
        ...state,
        annotations: previous,
        past: state.past.slice(0, -1),
        future: [...state.future, state.annotations],
        selectedId: previous.some((a) => a.id === state.selectedId) ? state.selectedId : null,
      };
    }
    case "redo": {
      if (state.future.length === 0) return state;
      const next = state.future[state.future.length - 1];
      return {
        ...state,
        annotations: next,
        past: [...state.past, state.annotations],
        future: state.future.slice(0, -1),
        selectedId: next.some((a) => a.id === state.selectedId) ? state.selectedId : null,
      };
    }
    case "deleteSelected": {
      if (state.selectedId === null) return state;
      const remaining = state.annotations.filter((a) => a.id !== state.selectedId);
      return { ...withAnnotations(state, remaining), selectedId: null };
    }
    case "nudge":
      return nudge(state, event.dx, event.dy, event.shift ?? false, event.handle ?? null);
    case "textChange":
      return state.textDraft ? { ...state, textDraft: { ...state.textDraft, value: event.value, box: event.box } } : state;
    case "textCommit":
      return commitText(state);
    case "escape":
      if (state.textDraft) return commitText(state);
      if (state.paletteOpen) return { ...state, paletteOpen: false };
      if (state.selectedId !== null) return { ...state, selectedId: null };
      return { ...state, gesture: null, closing: { kind: "cancel" } };
    case "act":
      return act(state, event.action);
    case "cancel":
      return { ...state, gesture: null, textDraft: null, closing: { kind: "cancel" } };
  }
}

/** The annotation being drawn right now, for the canvas; it is not in the list until release. */
export function drawingAnnotation(state: EditorState): Annotation | null {
  return state.gesture?.kind === "draw" ? state.gesture.annotation : null;
}
