// The overlay's key map: a key press and where focus is become one editor event, or none.
import { TOOLS, TOOL_KEYS } from "./annotations";
import type { EditorEvent } from "./editor";
import type { Handle } from "./geometry";

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export interface KeyContext {
  /** The annotation text field has focus. */
  textFocused: boolean;
  /** Focus is on a toolbar button, which Enter activates itself. */
  onToolbarButton: boolean;
  /** The selection handle that has focus, if any. */
  focusedHandle: Handle | null;
}

const ARROWS: Record<string, [number, number]> = {
  ArrowLeft: [-1, 0],
  ArrowRight: [1, 0],
  ArrowUp: [0, -1],
  ArrowDown: [0, 1],
};

export function keyEvent(press: KeyPress, context: KeyContext): EditorEvent | null {
  if (press.key === "Escape") return { type: "escape" };
  if (context.textFocused) return null;
  const command = press.ctrlKey || press.metaKey;
  if (command) {
    const key = press.key.toLowerCase();
    if (key === "z") return { type: press.shiftKey ? "redo" : "undo" };
    if (key === "y") return { type: "redo" };
    if (key === "a") return { type: "selectAll" };
    return null;
  }
  if (!press.altKey && !press.shiftKey && press.key.length === 1) {
    const letter = press.key.toUpperCase();
    const tool = TOOLS.find((t) => TOOL_KEYS[t] === letter);
    if (tool) return { type: "setTool", tool };
  }
  if (press.key === "Delete" || press.key === "Backspace") return { type: "deleteSelected" };
  const arrow = ARROWS[press.key];
  if (arrow) {
    return { type: "nudge", dx: arrow[0], dy: arrow[1], shift: press.shiftKey, handle: context.focusedHandle };
  }
  if (press.key === "Enter" && !context.onToolbarButton) return { type: "act", action: "save" };
  return null;
}
