import { describe, expect, it } from "vitest";
import type { Annotation } from "./annotations";
import { hitTest, SIZES } from "./annotations";
import type { EditorEvent, EditorState } from "./editor";
import { editorReducer, initialEditor } from "./editor";
import { canvasBacking, cropOf, framePoint, selectionPixels, toolbarPlacement } from "./geometry";
import { keyEvent } from "./keys";

function run(state: EditorState, ...events: EditorEvent[]): EditorState {
  return events.reduce(editorReducer, state);
}

function drag(from: [number, number], to: [number, number], shift = false): EditorEvent[] {
  return [
    { type: "pointerDown", point: { x: from[0], y: from[1] } },
    { type: "pointerMove", points: [{ x: to[0], y: to[1] }], shift },
    { type: "pointerUp" },
  ];
}

const frame = { width: 1000, height: 500 };

function editor(pixelRatio = 2, extra: Partial<Parameters<typeof initialEditor>[0]> = {}): EditorState {
  return initialEditor({
    frame,
    pixels: { width: frame.width * pixelRatio, height: frame.height * pixelRatio },
    ...extra,
  });
}

/** An editor with a selection of the whole left half, ready to draw. */
function selected(pixelRatio = 2): EditorState {
  return run(editor(pixelRatio), ...drag([0, 0], [500, 500]));
}

describe("geometry", () => {
  // Each row: device pixel ratio, the frame and the image, a selection, then
  // the crop and the label it must give.
  const rows = [
    { dpr: 1, frame, pixels: { width: 1000, height: 500 }, sel: { x: 10, y: 20, width: 100, height: 50 }, crop: { sx: 10, sy: 20, width: 100, height: 50 }, label: "100 × 50" },
    { dpr: 1.25, frame, pixels: { width: 1250, height: 625 }, sel: { x: 10, y: 20, width: 100, height: 50 }, crop: { sx: 13, sy: 25, width: 125, height: 63 }, label: "125 × 63" },
    { dpr: 1.5, frame, pixels: { width: 1500, height: 750 }, sel: { x: 11, y: 21, width: 101, height: 51 }, crop: { sx: 17, sy: 32, width: 151, height: 76 }, label: "152 × 77" },
    { dpr: 2, frame, pixels: { width: 2000, height: 1000 }, sel: { x: 10, y: 20, width: 100, height: 50 }, crop: { sx: 20, sy: 40, width: 200, height: 100 }, label: "200 × 100" },
    // A frame of width and height 0 counts image pixels one to one.
    { dpr: 1, frame: { width: 0, height: 0 }, pixels: { width: 300, height: 200 }, sel: { x: 10, y: 20, width: 30, height: 40 }, crop: { sx: 10, sy: 20, width: 30, height: 40 }, label: "30 × 40" },
    // On the right and bottom edges the crop keeps at least one pixel inside the image.
    { dpr: 2, frame, pixels: { width: 2000, height: 1000 }, sel: { x: 1000, y: 500, width: 0, height: 0 }, crop: { sx: 1999, sy: 999, width: 1, height: 1 }, label: "0 × 0" },
    { dpr: 1.5, frame, pixels: { width: 1500, height: 750 }, sel: { x: 990, y: 490, width: 30, height: 30 }, crop: { sx: 1485, sy: 735, width: 15, height: 15 }, label: "45 × 45" },
  ];

  it.each(rows)("crop and label at ratio $dpr for $sel", ({ frame: f, pixels, sel, crop, label }) => {
    expect(cropOf(sel, f, pixels)).toEqual(crop);
    const size = selectionPixels(sel, f, pixels);
    expect(`${size.width} × ${size.height}`).toBe(label);
  });

  it.each([
    { dpr: 1, backing: { width: 1000, height: 500 } },
    { dpr: 1.25, backing: { width: 1250, height: 625 } },
    { dpr: 1.5, backing: { width: 1500, height: 750 } },
    { dpr: 2, backing: { width: 2000, height: 1000 } },
  ])("the canvas backing at ratio $dpr", ({ dpr, backing }) => {
    expect(canvasBacking(frame, dpr)).toEqual(backing);
  });

  it("converts the pointer through a box smaller than the frame, and a box of size 0 one to one", () => {
    const box = { left: 50, top: 10, width: 500, height: 250 };
    expect(framePoint(100, 60, box, frame)).toEqual({ x: 100, y: 100 });
    expect(framePoint(550, 260, box, frame)).toEqual({ x: 1000, y: 500 });
    expect(framePoint(60, 20, { left: 50, top: 10, width: 0, height: 0 }, frame)).toEqual({ x: 10, y: 10 });
  });

  it.each([
    { name: "below", sel: { x: 400, y: 100, width: 200, height: 100 }, place: { left: 400, top: 208, side: "below" } },
    { name: "above", sel: { x: 400, y: 300, width: 200, height: 180 }, place: { left: 400, top: 252, side: "above" } },
    { name: "inside", sel: { x: 400, y: 20, width: 200, height: 470 }, place: { left: 400, top: 438, side: "inside" } },
    { name: "clamped left", sel: { x: 0, y: 100, width: 20, height: 100 }, place: { left: 8, top: 208, side: "below" } },
    { name: "clamped right", sel: { x: 980, y: 100, width: 20, height: 100 }, place: { left: 792, top: 208, side: "below" } },
  ])("places the toolbar $name", ({ sel, place }) => {
    expect(toolbarPlacement(sel, { width: 200, height: 40 }, frame)).toEqual(place);
  });
});

describe("selection", () => {
  it("drops a press without movement and a drag under 8 × 8, and Enter then does nothing", () => {
    for (const events of [drag([100, 100], [100, 100]), drag([100, 100], [107, 107]), drag([100, 100], [300, 107])]) {
      const state = run(editor(), ...events);
      expect(state.selection).toBeNull();
      expect(run(state, { type: "act", action: "save" }).closing).toBeNull();
    }
    expect(run(editor(), ...drag([100, 100], [108, 108])).selection).toEqual({ x: 100, y: 100, width: 8, height: 8 });
  });

  it("a click outside an existing selection clears it", () => {
    const state = run(editor(), ...drag([100, 100], [200, 200]), ...drag([600, 300], [600, 300]));
    expect(state.selection).toBeNull();
  });

  it("clamps drags, moves and handles to the frame", () => {
    expect(run(editor(), ...drag([900, 400], [1400, -80])).selection).toEqual({ x: 900, y: 0, width: 100, height: 400 });

    const base = run(editor(), ...drag([100, 100], [300, 200]));
    // A move inside the selection, far past the bottom right.
    expect(run(base, ...drag([150, 150], [2150, 2150])).selection).toEqual({ x: 800, y: 400, width: 200, height: 100 });
    expect(run(base, ...drag([150, 150], [-500, 150])).selection).toEqual({ x: 0, y: 100, width: 200, height: 100 });

    const resize = (handle: "nw" | "se" | "e" | "n", to: [number, number]) =>
      run(
        base,
        { type: "handleDown", handle, point: handle === "se" ? { x: 300, y: 200 } : { x: 100, y: 100 } },
        { type: "pointerMove", points: [{ x: to[0], y: to[1] }] },
        { type: "pointerUp" },
      ).selection;
    // The nw handle dragged past the se corner stops one pixel short of it.
    expect(resize("nw", [900, 450])).toEqual({ x: 299, y: 199, width: 1, height: 1 });
    expect(resize("nw", [-50, -50])).toEqual({ x: 0, y: 0, width: 300, height: 200 });
    expect(resize("se", [5000, 5000])).toEqual({ x: 100, y: 100, width: 900, height: 400 });
    expect(resize("se", [0, 0])).toEqual({ x: 100, y: 100, width: 1, height: 1 });
  });

  it("moves with arrows inside the frame and resizes from se with Shift or from a focused handle", () => {
    const base = run(editor(), ...drag([0, 0], [100, 50]));
    expect(run(base, { type: "nudge", dx: -1, dy: 0 }).selection).toEqual({ x: 0, y: 0, width: 100, height: 50 });
    expect(run(base, { type: "nudge", dx: 1, dy: 1 }).selection).toEqual({ x: 1, y: 1, width: 100, height: 50 });
    expect(run(base, { type: "nudge", dx: 1, dy: 0, shift: true }).selection).toEqual({ x: 0, y: 0, width: 101, height: 50 });
    expect(run(base, { type: "nudge", dx: 1, dy: 0, handle: "w" }).selection).toEqual({ x: 1, y: 0, width: 99, height: 50 });
  });

  it("select whole screen takes the whole frame at once", () => {
    for (const start of [editor(), run(editor(), ...drag([10, 10], [50, 50]))]) {
      const state = run(start, { type: "selectAll" });
      expect(state.selection).toEqual({ x: 0, y: 0, width: 1000, height: 500 });
      expect(state.expanding).toBe(true);
      expect(run(state, { type: "expandDone" }).expanding).toBe(false);
      expect(run(state, { type: "act", action: "save" }).closing).toEqual({
        kind: "action",
        action: "save",
        crop: { sx: 0, sy: 0, width: 2000, height: 1000 },
        markup: null,
      });
    }
  });
});

describe("drawing", () => {
  function drawn(tool: EditorState["tool"], from: [number, number], to: [number, number], shift = false): Annotation[] {
    return run(selected(), { type: "setTool", tool }, ...drag(from, to, shift)).annotations;
  }

  it("snaps with Shift: an arrow at 30° to 45°, a 40 × 10 box to 40 × 40", () => {
    const from = { x: 100, y: 100 };
    const to30 = [100 + 40 * Math.cos(Math.PI / 6), 100 + 40 * Math.sin(Math.PI / 6)] as [number, number];
    const [arrow] = drawn("arrow", [100, 100], to30, true);
    if (arrow.kind !== "arrow") throw new Error("no arrow");
    expect(Math.atan2(arrow.to.y - from.y, arrow.to.x - from.x)).toBeCloseTo(Math.PI / 4);
    expect(Math.hypot(arrow.to.x - from.x, arrow.to.y - from.y)).toBeCloseTo(40);

    for (const tool of ["rectangle", "ellipse", "redact"] as const) {
      const [box] = drawn(tool, [100, 100], [140, 110], true);
      expect(box).toMatchObject({ from, to: { x: 140, y: 140 } });
      const [up] = drawn(tool, [100, 100], [60, 90], true);
      expect(up).toMatchObject({ from, to: { x: 60, y: 60 } });
    }
    const [plain] = drawn("rectangle", [100, 100], [140, 110]);
    expect(plain).toMatchObject({ kind: "rectangle", color: "#FF3B30", size: "medium", from, to: { x: 140, y: 110 } });
  });

  it("drops a one-point pen stroke and a 2 × 2 shape, keeps a 3-pixel one", () => {
    expect(drawn("pen", [100, 100], [100.5, 100.5])).toEqual([]);
    expect(drawn("rectangle", [100, 100], [102, 102])).toEqual([]);
    expect(drawn("redact", [100, 100], [102, 102])).toEqual([]);
    expect(drawn("ellipse", [100, 100], [103, 100])).toHaveLength(1);
    expect(drawn("pen", [100, 100], [101, 100])).toMatchObject([{ kind: "pen", points: [{ x: 100, y: 100 }, { x: 101, y: 100 }] }]);
  });

  it("adds pen points only after a move of a pixel or more", () => {
    const state = run(
      selected(),
      { type: "setTool", tool: "highlighter" },
      { type: "pointerDown", point: { x: 10, y: 10 } },
      { type: "pointerMove", points: [{ x: 10.5, y: 10 }, { x: 11, y: 10 }, { x: 11.2, y: 10.2 }, { x: 13, y: 10 }] },
      { type: "pointerUp" },
    );
    expect(state.annotations).toMatchObject([{ kind: "highlighter", points: [{ x: 10, y: 10 }, { x: 11, y: 10 }, { x: 13, y: 10 }] }]);
  });

  it("draws nothing with a cancelled pointer, and only from a press inside the selection", () => {
    const cancelled = run(
      selected(),
      { type: "setTool", tool: "rectangle" },
      { type: "pointerDown", point: { x: 10, y: 10 } },
      { type: "pointerMove", points: [{ x: 100, y: 100 }] },
      { type: "pointerCancel" },
    );
    expect(cancelled.annotations).toEqual([]);
    // A press outside the selection draws a new selection instead.
    const outside = run(selected(), { type: "setTool", tool: "rectangle" }, ...drag([600, 100], [700, 200]));
    expect(outside.annotations).toEqual([]);
    expect(outside.selection).toEqual({ x: 600, y: 100, width: 100, height: 100 });
  });

  it("hits a line at 6 plus half its stroke and misses a pixel beyond; the topmost wins", () => {
    const stroke = SIZES.medium.stroke;
    const line: Annotation = { id: "annotation-1", kind: "arrow", color: "#FF3B30", size: "medium", from: { x: 100, y: 100 }, to: { x: 200, y: 100 } };
    expect(hitTest([line], { x: 150, y: 100 + 6 + stroke / 2 })).toBe(line);
    expect(hitTest([line], { x: 150, y: 100 + 6 + stroke / 2 + 1 })).toBeUndefined();
    expect(hitTest([line], { x: 200 + 6 + stroke / 2, y: 100 })).toBe(line);
    const pen: Annotation = { id: "annotation-2", kind: "highlighter", color: "#FF3B30", size: "thin", points: [{ x: 0, y: 0 }, { x: 0, y: 100 }] };
    // A highlighter's stroke is four times the width.
    expect(hitTest([pen], { x: 6 + 4, y: 50 })).toBe(pen);
    expect(hitTest([pen], { x: 6 + 4 + 1, y: 50 })).toBeUndefined();

    const below: Annotation = { id: "annotation-3", kind: "rectangle", color: "#FF3B30", size: "medium", from: { x: 0, y: 0 }, to: { x: 300, y: 300 } };
    const above: Annotation = { id: "annotation-4", kind: "step", color: "#FF3B30", size: "medium", at: { x: 150, y: 150 }, number: 1 };
    expect(hitTest([below, above], { x: 150 + 14, y: 150 - 14 })).toBe(above);
    expect(hitTest([below, above], { x: 150 + 15, y: 150 })).toBe(below);
    expect(hitTest([above, below], { x: 150, y: 150 })).toBe(below);
  });

  it("numbers steps from 1 and past the highest present", () => {
    const press = (x: number): EditorEvent[] => [{ type: "pointerDown", point: { x, y: 50 } }, { type: "pointerUp" }];
    let state = run(selected(), { type: "setTool", tool: "step" }, ...press(10), ...press(60), ...press(110));
    expect(state.annotations.map((a) => (a.kind === "step" ? a.number : 0))).toEqual([1, 2, 3]);
    state = run(state, { type: "setTool", tool: "select" }, { type: "pointerDown", point: { x: 60, y: 50 } }, { type: "pointerUp" }, { type: "deleteSelected" });
    state = run(state, { type: "setTool", tool: "step" }, ...press(160));
    expect(state.annotations.map((a) => (a.kind === "step" ? a.number : 0))).toEqual([1, 3, 4]);
    expect(state.annotations.map((a) => a.id)).toEqual(["annotation-1", "annotation-3", "annotation-4"]);
  });

  it("moves an annotation with the select tool as one undo step", () => {
    let state = run(selected(), { type: "setTool", tool: "rectangle" }, ...drag([10, 10], [50, 50]), { type: "setTool", tool: "select" });
    state = run(
      state,
      { type: "pointerDown", point: { x: 10, y: 30 } },
      { type: "pointerMove", points: [{ x: 15, y: 30 }] },
      { type: "pointerMove", points: [{ x: 30, y: 40 }] },
      { type: "pointerUp" },
    );
    expect(state.annotations).toMatchObject([{ from: { x: 30, y: 20 }, to: { x: 70, y: 60 } }]);
    expect(state.selection).toEqual({ x: 0, y: 0, width: 500, height: 500 });
    expect(run(state, { type: "undo" }).annotations).toMatchObject([{ from: { x: 10, y: 10 } }]);
    expect(run(state, { type: "undo" }, { type: "undo" }).annotations).toEqual([]);
    // Arrows move the selected annotation, by 10 with Shift.
    expect(run(state, { type: "nudge", dx: 1, dy: 0, shift: true }).annotations).toMatchObject([{ from: { x: 40, y: 20 } }]);
  });
});

describe("text", () => {
  const box = { width: 30, height: 30 };
  function typing(value: string, at = { x: 100, y: 100 }): EditorState {
    return run(
      selected(),
      { type: "setTool", tool: "text" },
      { type: "pointerDown", point: at },
      { type: "pointerUp" },
      { type: "textChange", value, box },
    );
  }

  it("commits a text, adds nothing for a blank one", () => {
    const state = run(typing("Hi\nthere"), { type: "textCommit" });
    expect(state.annotations).toEqual([
      { id: "annotation-1", kind: "text", color: "#FF3B30", size: "medium", at: { x: 100, y: 100 }, text: "Hi\nthere", box },
    ]);
    expect(state.textDraft).toBeNull();
    const blank = run(typing("  \n "), { type: "textCommit" });
    expect(blank.annotations).toEqual([]);
    expect(blank.past).toEqual([]);
  });

  it("a press elsewhere commits the open text", () => {
    const state = run(typing("One"), { type: "pointerDown", point: { x: 200, y: 200 } });
    expect(state.annotations).toMatchObject([{ text: "One" }]);
    expect(state.textDraft).toMatchObject({ at: { x: 200, y: 200 }, value: "" });
  });

  function editing(committed: EditorState, time = 1000): EditorState {
    return run(
      committed,
      { type: "setTool", tool: "select" },
      { type: "pointerDown", point: { x: 110, y: 110 }, time },
      { type: "pointerUp" },
      { type: "pointerDown", point: { x: 110, y: 110 }, time: time + 300 },
      { type: "pointerUp" },
    );
  }

  it("two presses within 400 ms open a text; blank removes it, unchanged adds no undo step", () => {
    const committed = run(typing("Hi"), { type: "textCommit" });
    const open = editing(committed);
    expect(open.textDraft).toMatchObject({ value: "Hi", editing: "annotation-1" });

    const unchanged = run(open, { type: "textCommit" });
    expect(unchanged.annotations).toEqual(committed.annotations);
    expect(unchanged.past).toHaveLength(committed.past.length);

    const changed = run(open, { type: "textChange", value: "Hello", box: { width: 50, height: 30 } }, { type: "textCommit" });
    expect(changed.annotations).toMatchObject([{ id: "annotation-1", text: "Hello", box: { width: 50, height: 30 } }]);
    expect(changed.past).toHaveLength(committed.past.length + 1);

    const removed = run(open, { type: "textChange", value: " ", box }, { type: "textCommit" });
    expect(removed.annotations).toEqual([]);
    expect(run(removed, { type: "undo" }).annotations).toEqual(committed.annotations);

    const slow = run(
      committed,
      { type: "setTool", tool: "select" },
      { type: "pointerDown", point: { x: 110, y: 110 }, time: 1000 },
      { type: "pointerUp" },
      { type: "pointerDown", point: { x: 110, y: 110 }, time: 1401 },
      { type: "pointerUp" },
    );
    expect(slow.textDraft).toBeNull();
  });
});

describe("undo", () => {
  it("keeps 100 steps: after 101 changes 100 undos reach the first change, and no further", () => {
    let state = run(selected(), { type: "setTool", tool: "step" });
    for (let i = 0; i < 101; i++) state = run(state, { type: "pointerDown", point: { x: 10 + i, y: 10 } }, { type: "pointerUp" });
    expect(state.annotations).toHaveLength(101);
    for (let i = 0; i < 100; i++) state = run(state, { type: "undo" });
    expect(state.annotations).toHaveLength(1);
    expect(run(state, { type: "undo" })).toBe(state);
    for (let i = 0; i < 100; i++) state = run(state, { type: "redo" });
    expect(state.annotations).toHaveLength(101);
  });

  it("a change after an undo clears redo", () => {
    let state = run(selected(), { type: "setTool", tool: "step" });
    const press: EditorEvent[] = [{ type: "pointerDown", point: { x: 10, y: 10 } }, { type: "pointerUp" }];
    state = run(state, ...press, ...press, { type: "undo" });
    expect(state.future).toHaveLength(1);
    state = run(state, ...press);
    expect(state.future).toEqual([]);
    expect(run(state, { type: "redo" })).toBe(state);
  });
});

describe("keys", () => {
  const ctx = { textFocused: false, onToolbarButton: false, focusedHandle: null };
  const press = (key: string, mods: Partial<{ ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean }> = {}) => ({
    key,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    ...mods,
  });

  it.each([
    { key: "z", mods: { ctrlKey: true }, event: { type: "undo" } },
    { key: "Z", mods: { ctrlKey: true, shiftKey: true }, event: { type: "redo" } },
    { key: "y", mods: { metaKey: true }, event: { type: "redo" } },
    { key: "a", mods: { ctrlKey: true }, event: { type: "selectAll" } },
    { key: "r", mods: {}, event: { type: "setTool", tool: "rectangle" } },
    { key: "N", mods: {}, event: { type: "setTool", tool: "step" } },
    { key: "b", mods: {}, event: { type: "setTool", tool: "redact" } },
    { key: "r", mods: { shiftKey: true }, event: null },
    { key: "r", mods: { altKey: true }, event: null },
    { key: "x", mods: {}, event: null },
    { key: "Delete", mods: {}, event: { type: "deleteSelected" } },
    { key: "Backspace", mods: {}, event: { type: "deleteSelected" } },
    { key: "ArrowLeft", mods: { shiftKey: true }, event: { type: "nudge", dx: -1, dy: 0, shift: true, handle: null } },
    { key: "Enter", mods: {}, event: { type: "act", action: "save" } },
    { key: "Escape", mods: {}, event: { type: "escape" } },
  ])("$key $mods", ({ key, mods, event }) => {
    expect(keyEvent(press(key, mods), ctx)).toEqual(event);
  });

  it("ignores all but Escape while the text field has focus, and Enter on a toolbar button", () => {
    const typing = { ...ctx, textFocused: true };
    for (const p of [press("r"), press("Delete"), press("z", { ctrlKey: true }), press("Enter"), press("ArrowUp")]) {
      expect(keyEvent(p, typing)).toBeNull();
    }
    expect(keyEvent(press("Escape"), typing)).toEqual({ type: "escape" });
    expect(keyEvent(press("Enter"), { ...ctx, onToolbarButton: true })).toBeNull();
    expect(keyEvent(press("ArrowUp"), { ...ctx, focusedHandle: "n" })).toMatchObject({ handle: "n" });
  });

  it("Escape commits the text, then closes the palette, then deselects, then cancels; after an action nothing", () => {
    let state = run(selected(), { type: "setTool", tool: "step" }, { type: "pointerDown", point: { x: 10, y: 10 } }, { type: "pointerUp" });
    state = run(state, { type: "setTool", tool: "select" }, { type: "pointerDown", point: { x: 10, y: 10 } }, { type: "pointerUp" });
    state = run(state, { type: "togglePalette" }, { type: "setTool", tool: "text" });
    // Choosing another tool deselects, so select the badge again after opening the text field.
    state = run(state, { type: "pointerDown", point: { x: 200, y: 200 } }, { type: "textChange", value: "Hi", box: { width: 20, height: 30 } });
    state = { ...state, selectedId: "annotation-1" };
    const escape: EditorEvent = { type: "escape" };

    state = run(state, escape);
    expect(state.textDraft).toBeNull();
    expect(state.annotations).toHaveLength(2);
    expect(state.paletteOpen).toBe(true);
    state = run(state, escape);
    expect(state.paletteOpen).toBe(false);
    expect(state.selectedId).toBe("annotation-1");
    state = run(state, escape);
    expect(state.selectedId).toBeNull();
    expect(state.closing).toBeNull();
    state = run(state, escape);
    expect(state.closing).toEqual({ kind: "cancel" });

    const acted = run(selected(), { type: "act", action: "save" });
    expect(acted.closing).toMatchObject({ kind: "action", action: "save" });
    expect(run(acted, escape)).toBe(acted);
    expect(run(acted, { type: "act", action: "save" })).toBe(acted);
  });

  it("an action commits the open text, carries the markup and refuses actions not allowed", () => {
    const state = run(
      selected(),
      { type: "setTool", tool: "text" },
      { type: "pointerDown", point: { x: 10, y: 10 } },
      { type: "textChange", value: "Hi", box: { width: 20, height: 30 } },
      { type: "act", action: "save" },
    );
    expect(state.closing).toEqual({
      kind: "action",
      action: "save",
      crop: { sx: 0, sy: 0, width: 1000, height: 1000 },
      markup: {
        annotations: [{ id: "annotation-1", kind: "text", color: "#FF3B30", size: "medium", at: { x: 10, y: 10 }, text: "Hi", box: { width: 20, height: 30 } }],
        selection: { x: 0, y: 0, width: 500, height: 500 },
      },
    });
    expect(run(selected(), { type: "act", action: "extract" }).closing).toBeNull();
    const allowed = run(editor(2, { canExtract: true }), ...drag([0, 0], [500, 500]), { type: "act", action: "extract" });
    expect(allowed.closing).toMatchObject({ action: "extract" });
  });
});
