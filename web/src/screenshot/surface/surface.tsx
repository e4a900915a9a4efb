// The editor surface: the frozen screen, the selection, the annotation canvas
// and the toolbar. All state lives in the editor reducer; this component only
// turns input into editor events and performs the hand-over once.
import { useCallback, useEffect, useLayoutEffect, useReducer, useRef, useState } from "react";
import type { CSSProperties, KeyboardEvent as ReactKeyboardEvent, PointerEvent as ReactPointerEvent } from "react";
import type { Translate } from "../../i18n/catalog";
import { drawAnnotations, measureText } from "../draw/draw";
import type { Markup } from "../model/annotations";
import { COLOR_NAMES, COLORS, SIZES, TOOLS, TOOL_KEYS } from "../model/annotations";
import type { EditorAction } from "../model/editor";
import { drawingAnnotation, editorReducer, initialEditor } from "../model/editor";
import type { Crop, Handle, Point, Size } from "../model/geometry";
import { canvasBacking, framePoint, HANDLES, selectionPixels, toolbarPlacement } from "../model/geometry";
import { keyEvent } from "../model/keys";

export interface SurfaceCapture {
  src: string;
  pixelWidth: number;
  pixelHeight: number;
  frame: Size;
}

export interface SurfaceProps {
  capture: SurfaceCapture;
  canExtract: boolean;
  canDescribe: boolean;
  notice: string | null;
  t: Translate;
  present: () => Promise<unknown>;
  dismiss: () => void;
  onAction: (action: EditorAction, crop: Crop, markup: Markup | null) => void;
  /** Marks the image's decode and first paint, for the overlay benchmark. */
  onDecoded?: () => void;
}

/** How long the surface waits for the image before it presents anyway. */
export const PRESENT_FALLBACK_MS = 350;
const EXPAND_MS = 220;

function reducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

function coalesced(event: ReactPointerEvent): PointerEvent[] {
  const native = event.nativeEvent;
  if (typeof native.getCoalescedEvents === "function") {
    const list = native.getCoalescedEvents();
    if (list.length > 0) return list;
  }
  return [native];
}

const HANDLE_PLACE: Record<Handle, [number, number]> = {
  nw: [0, 0],
  n: [0.5, 0],
  ne: [1, 0],
  e: [1, 0.5],
  se: [1, 1],
  s: [0.5, 1],
  sw: [0, 1],
  w: [0, 0.5],
};

export function EditorSurface(props: SurfaceProps) {
  const { capture, t } = props;
  const { frame } = capture;
  const [state, dispatch] = useReducer(
    editorReducer,
    { frame, pixels: { width: capture.pixelWidth, height: capture.pixelHeight }, canExtract: props.canExtract, canDescribe: props.canDescribe },
    initialEditor,
  );
  const stageRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const imageRef = useRef<HTMLImageElement>(null);
  const textRef = useRef<HTMLTextAreaElement>(null);
  const toolbarRef = useRef<HTMLDivElement>(null);
  const presented = useRef(false);
  const handedOver = useRef(false);
  const [toolbarSize, setToolbarSize] = useState<Size>({ width: 0, height: 0 });
  const [dpr] = useState(() => window.devicePixelRatio || 1);
  const backing = canvasBacking(frame, dpr);

  const present = useCallback(() => {
    if (presented.current) return;
    presented.current = true;
    props
      .present()
      .catch((error) => console.error("Failed to show the screenshot overlay:", error))
      .finally(() => stageRef.current?.focus());
    // The props' present is stable for the page's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const timer = window.setTimeout(present, PRESENT_FALLBACK_MS);
    return () => window.clearTimeout(timer);
  }, [present]);

  // The choice or the cancel goes out once, when the reducer starts closing.
  useEffect(() => {
    const closing = state.closing;
    if (!closing || handedOver.current) return;
    handedOver.current = true;
    if (closing.kind === "action") props.onAction(closing.action, closing.crop, closing.markup);
    else props.dismiss();
  }, [state.closing, props]);

  // Escape is caught on the whole page.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      dispatch({ type: "escape" });
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  useEffect(() => {
    if (!state.expanding) return;
    if (reducedMotion()) {
      dispatch({ type: "expandDone" });
      return;
    }
    const timer = window.setTimeout(() => dispatch({ type: "expandDone" }), EXPAND_MS);
    return () => window.clearTimeout(timer);
  }, [state.expanding]);

  const drawing = drawingAnnotation(state);
  useEffect(() => {
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext("2d");
    if (!canvas || !ctx) return;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    if (!state.selection) return;
    ctx.setTransform(backing.width / (frame.width || 1), 0, 0, backing.height / (frame.height || 1), 0, 0);
    ctx.save();
    ctx.beginPath();
    ctx.rect(state.selection.x, state.selection.y, state.selection.width, state.selection.height);
    ctx.clip();
    const image = imageRef.current;
    const source =
      image && image.complete && image.naturalWidth > 0
        ? {
            image,
            originX: 0,
            originY: 0,
            scaleX: frame.width > 0 ? image.naturalWidth / frame.width : 1,
            scaleY: frame.height > 0 ? image.naturalHeight / frame.height : 1,
          }
        : null;
    try {
      drawAnnotations(ctx, drawing ? [...state.annotations, drawing] : state.annotations, { source, selectedId: state.selectedId });
    } catch (error) {
      console.error("Failed to draw the annotations:", error);
    }
    ctx.restore();
  }, [state.annotations, state.selection, state.selectedId, drawing, backing.width, backing.height, frame.width, frame.height]);

  useLayoutEffect(() => {
    const bar = toolbarRef.current;
    if (!bar) return;
    const size = { width: bar.offsetWidth, height: bar.offsetHeight };
    if (size.width !== toolbarSize.width || size.height !== toolbarSize.height) setToolbarSize(size);
  });

  // A new text field gets focus after the press that opened it has finished
  // moving focus; when the field closes, keys go back to the stage.
  const draftKey = state.textDraft ? `${state.textDraft.at.x}:${state.textDraft.at.y}:${state.textDraft.editing ?? ""}` : null;
  useEffect(() => {
    if (draftKey === null) {
      if (document.activeElement === document.body) stageRef.current?.focus();
      return;
    }
    const timer = window.setTimeout(() => textRef.current?.focus(), 0);
    return () => window.clearTimeout(timer);
  }, [draftKey]);

  const toFrame = (clientX: number, clientY: number): Point => {
    const box = stageRef.current!.getBoundingClientRect();
    return framePoint(clientX, clientY, { left: box.left, top: box.top, width: box.width, height: box.height }, frame);
  };

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.currentTarget.setPointerCapture(event.pointerId);
    dispatch({ type: "pointerDown", point: toFrame(event.clientX, event.clientY), shift: event.shiftKey, time: event.timeStamp });
  };
  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (!state.gesture) return;
    dispatch({ type: "pointerMove", points: coalesced(event).map((e) => toFrame(e.clientX, e.clientY)), shift: event.shiftKey });
  };
  const onPointerUp = () => dispatch({ type: "pointerUp" });
  const onPointerCancel = () => dispatch({ type: "pointerCancel" });

  const measure = (value: string, size: number): Size => {
    const ctx = canvasRef.current?.getContext("2d");
    return ctx ? measureText(ctx, value, size) : { width: 0, height: 0 };
  };

  const onKeyDown = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Escape") return;
    const target = event.target as HTMLElement;
    const handle = (target.dataset?.handle as Handle | undefined) ?? null;
    const next = keyEvent(event, {
      textFocused: target === textRef.current,
      onToolbarButton: target.tagName === "BUTTON" && toolbarRef.current?.contains(target) === true,
      focusedHandle: handle,
    });
    if (!next) return;
    event.preventDefault();
    dispatch(next);
  };

  if (state.closing) {
    return <div data-screenshot-layer="closing" style={{ position: "fixed", inset: 0, background: "#000" }} />;
  }

  const selection = state.selection;
  const pct = (value: number, of: number) => `${of > 0 ? (value / of) * 100 : 0}%`;
  const selectionStyle: CSSProperties | undefined = selection
    ? {
        position: "absolute",
        left: pct(selection.x, frame.width),
        top: pct(selection.y, frame.height),
        width: pct(selection.width, frame.width),
        height: pct(selection.height, frame.height),
        boxShadow: "0 0 0 100000px rgba(0, 0, 0, 0.5)",
        outline: "1px solid rgba(255, 255, 255, 0.9)",
        pointerEvents: "none",
        transition: state.expanding && !reducedMotion() ? "all 200ms ease-out" : undefined,
      }
    : undefined;
  const label = selection ? selectionPixels(selection, frame, { width: capture.pixelWidth, height: capture.pixelHeight }) : null;
  const placement = selection ? toolbarPlacement(selection, toolbarSize, frame) : null;
  const draft = state.textDraft;
  const draftSize = draft ? SIZES[draft.size].text : 0;
  const button = "btn btn-xs btn-ghost text-white";

  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-label={t("screenshot.capture")}
      data-screenshot-layer="editing"
      onKeyDown={onKeyDown}
      style={{ position: "fixed", left: 0, top: 0, width: "100vw", height: "100vh", background: "#000", overflow: "hidden", userSelect: "none" }}
    >
      <img
        ref={imageRef}
        src={capture.src}
        alt=""
        draggable={false}
        onLoad={() => {
          props.onDecoded?.();
          present();
        }}
        onError={present}
        style={{ position: "absolute", inset: 0, width: "100%", height: "100%" }}
      />
      <canvas
        ref={canvasRef}
        width={backing.width}
        height={backing.height}
        style={{ position: "absolute", inset: 0, width: "100%", height: "100%", pointerEvents: "none" }}
      />
      <div
        ref={stageRef}
        data-screenshot-stage=""
        tabIndex={0}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerCancel}
        style={{ position: "absolute", inset: 0, outline: "none", touchAction: "none", cursor: "crosshair" }}
      >
        {/* The dimming takes no presses: a press on it would leave a target that the
            first drag removes, and the engine then moves focus off the stage. */}
        {!selection && <div style={{ position: "absolute", inset: 0, background: "rgba(0, 0, 0, 0.5)", pointerEvents: "none" }} />}
        {selection && (
          <div data-screenshot-selection="" style={selectionStyle}>
            {HANDLES.map((handle) => (
              <button
                key={handle}
                type="button"
                data-handle={handle}
                aria-label={t("screenshot.handle")}
                onPointerDown={(event) => {
                  if (event.button !== 0) return;
                  event.stopPropagation();
                  stageRef.current?.setPointerCapture(event.pointerId);
                  dispatch({ type: "handleDown", handle, point: toFrame(event.clientX, event.clientY) });
                }}
                style={{
                  position: "absolute",
                  left: `${HANDLE_PLACE[handle][0] * 100}%`,
                  top: `${HANDLE_PLACE[handle][1] * 100}%`,
                  width: 10,
                  height: 10,
                  margin: -5,
                  background: "#fff",
                  border: "1px solid rgba(0,0,0,0.6)",
                  borderRadius: 2,
                  pointerEvents: "auto",
                  padding: 0,
                }}
              />
            ))}
            {label && (
              <div
                data-screenshot-size=""
                style={{ position: "absolute", left: 0, bottom: "100%", marginBottom: 4, padding: "1px 6px", borderRadius: 4, background: "rgba(0,0,0,0.75)", color: "#fff", font: "12px sans-serif", whiteSpace: "nowrap" }}
              >
                {t("screenshot.selection", { width: label.width, height: label.height })}
              </div>
            )}
          </div>
        )}
      </div>
      {!selection && (
        <div style={{ position: "absolute", left: "50%", top: "50%", transform: "translate(-50%, -50%)", display: "flex", gap: 8, alignItems: "center", padding: "6px 12px", borderRadius: 999, background: "rgba(0,0,0,0.75)", color: "#fff" }}>
          <span>{t("screenshot.hint")}</span>
          <button type="button" className={button} onClick={() => dispatch({ type: "selectAll" })}>
            {t("screenshot.selectAll")}
          </button>
        </div>
      )}
      {props.notice && (
        <div role="status" style={{ position: "absolute", top: 8, left: "50%", transform: "translateX(-50%)", padding: "4px 10px", borderRadius: 6, background: "rgba(0,0,0,0.75)", color: "#fff", font: "12px sans-serif" }}>
          {props.notice}
        </div>
      )}
      {draft && (
        <textarea
          key={draftKey ?? ""}
          ref={textRef}
          aria-label={t("screenshot.textField")}
          placeholder={t("screenshot.textPlaceholder")}
          value={draft.value}
          rows={Math.max(1, draft.value.split("\n").length)}
          onChange={(event) => dispatch({ type: "textChange", value: event.target.value, box: measure(event.target.value, draftSize) })}
          onKeyDown={(event) => {
            if (event.key === "Escape") return;
            event.stopPropagation();
            if (event.key !== "Enter") return;
            if (event.altKey) {
              event.preventDefault();
              const value = `${draft.value}\n`;
              dispatch({ type: "textChange", value, box: measure(value, draftSize) });
            } else if (!event.shiftKey) {
              event.preventDefault();
              dispatch({ type: "textCommit" });
            }
          }}
          onBlur={() => dispatch({ type: "textCommit" })}
          style={{
            position: "absolute",
            left: pct(draft.at.x, frame.width),
            top: pct(draft.at.y, frame.height),
            minWidth: 80,
            background: "transparent",
            color: draft.color,
            font: `600 ${draftSize}px -apple-system, "Segoe UI", system-ui, sans-serif`,
            lineHeight: 1.25,
            border: "1px dashed rgba(255,255,255,0.8)",
            outline: "none",
            resize: "none",
            overflow: "hidden",
          }}
        />
      )}
      {selection && placement && (
        <div
          ref={toolbarRef}
          role="toolbar"
          aria-label={t("screenshot.toolbar")}
          data-side={placement.side}
          style={{ position: "absolute", left: placement.left, top: placement.top, display: "flex", flexWrap: "wrap", gap: 2, padding: 4, borderRadius: 8, background: "rgba(24,24,27,0.92)", color: "#fff", alignItems: "center" }}
        >
          {TOOLS.map((tool) => (
            <button
              key={tool}
              type="button"
              className={button}
              aria-pressed={state.tool === tool}
              title={t("screenshot.shortcut", { label: t(`screenshot.tools.${tool}`), key: TOOL_KEYS[tool] })}
              onClick={() => dispatch({ type: "setTool", tool })}
            >
              {t(`screenshot.tools.${tool}`)}
            </button>
          ))}
          <span style={{ position: "relative" }}>
            <button
              type="button"
              className={button}
              aria-label={t("screenshot.color")}
              aria-expanded={state.paletteOpen}
              onClick={() => dispatch({ type: "togglePalette" })}
            >
              <span style={{ display: "inline-block", width: 12, height: 12, borderRadius: 6, background: COLORS[state.color] }} />
            </button>
            {state.paletteOpen && (
              <span style={{ position: "absolute", top: "100%", left: 0, display: "flex", gap: 2, padding: 4, borderRadius: 6, background: "rgba(24,24,27,0.95)" }}>
                {COLOR_NAMES.map((color) => (
                  <button
                    key={color}
                    type="button"
                    aria-label={t(`screenshot.colorNames.${color}`)}
                    aria-pressed={state.color === color}
                    onClick={() => dispatch({ type: "setColor", color })}
                    style={{ width: 18, height: 18, borderRadius: 9, background: COLORS[color], border: "1px solid rgba(255,255,255,0.6)" }}
                  />
                ))}
              </span>
            )}
          </span>
          <button type="button" className={button} onClick={() => dispatch({ type: "cycleSize" })}>
            {t("screenshot.size", { size: t(`screenshot.sizes.${state.size}`) })}
          </button>
          <button type="button" className={button} disabled={state.past.length === 0} onClick={() => dispatch({ type: "undo" })}>
            {t("screenshot.undo")}
          </button>
          <button type="button" className={button} disabled={state.future.length === 0} onClick={() => dispatch({ type: "redo" })}>
            {t("screenshot.redo")}
          </button>
          <button type="button" className={button} onClick={() => dispatch({ type: "selectAll" })}>
            {t("screenshot.selectAll")}
          </button>
          <button type="button" className="btn btn-xs btn-primary" onClick={() => dispatch({ type: "act", action: "save" })}>
            {t("screenshot.save")}
          </button>
          {props.canExtract && (
            <button type="button" className={button} onClick={() => dispatch({ type: "act", action: "extract" })}>
              {t("screenshot.extractText")}
            </button>
          )}
          {props.canDescribe && (
            <button type="button" className={button} onClick={() => dispatch({ type: "act", action: "describe" })}>
              {t("screenshot.describe")}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
