// The calling window. The shell acts on the caller only: no label is sent.
import { listen, type ShellEvent, type UnlistenFn } from "./event";
import { invoke } from "./invoke";
import { shell } from "./shell";

export interface CurrentWindow {
  readonly label: string;
  isVisible(): Promise<boolean>;
  show(): Promise<void>;
  setAlwaysOnTop(value: boolean): Promise<void>;
  startDragging(): Promise<void>;
  onFocus(handler: () => void): Promise<UnlistenFn>;
  onBlur(handler: () => void): Promise<UnlistenFn>;
  /** A listener here holds the close: the page decides what happens. */
  onCloseRequested(handler: (event: ShellEvent<null>) => void): Promise<UnlistenFn>;
}

export function currentWindow(): CurrentWindow {
  return {
    label: shell().label,
    isVisible: () => invoke<boolean>("plugin:window|is_visible"),
    show: () => invoke<void>("plugin:window|show"),
    setAlwaysOnTop: (value) => invoke<void>("plugin:window|set_always_on_top", { value }),
    startDragging: () => invoke<void>("plugin:window|start_dragging"),
    onFocus: (handler) => listen("window:focus", () => handler()),
    onBlur: (handler) => listen("window:blur", () => handler()),
    onCloseRequested: (handler) => listen<null>("window:close-requested", handler),
  };
}
