// The drag region: a primary-button press on an element marked
// data-tandrill-drag-region (not on a control inside it) moves the window.
// The shell's init script applies the same rule in the desktop program; this
// copy serves pages that run without it and is what the tests pin down.
import { invoke } from "./invoke";

const CONTROLS =
  "a[href],button,input,select,textarea,label,summary,[contenteditable=''],[contenteditable='true'],[role='button']";

export function startsDrag(event: Pick<MouseEvent, "button" | "target">): boolean {
  if (event.button !== 0) return false;
  const target = event.target;
  if (!target || typeof (target as Element).closest !== "function") return false;
  const region = (target as Element).closest("[data-tandrill-drag-region]");
  if (!region) return false;
  const control = (target as Element).closest(CONTROLS);
  return !(control && control !== region && region.contains(control));
}

export function installDragRegion(root: Pick<Window, "addEventListener" | "removeEventListener">): () => void {
  const onDown = (event: Event) => {
    if (startsDrag(event as MouseEvent)) void invoke("plugin:window|start_dragging").catch(() => {});
  };
  root.addEventListener("mousedown", onDown, true);
  return () => root.removeEventListener("mousedown", onDown, true);
}
