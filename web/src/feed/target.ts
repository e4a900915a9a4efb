// The page as the change feed sees it: visible or not, and the window's focus.
import type { FeedTarget } from "./socket";

export function documentTarget(doc: Document | undefined = globalThis.document, win: Window | undefined = globalThis.window): FeedTarget {
  const visible = () => doc?.visibilityState === "visible";
  return {
    isVisible: visible,
    onChange(fn) {
      const listener = () => fn(visible());
      doc?.addEventListener("visibilitychange", listener);
      return () => doc?.removeEventListener("visibilitychange", listener);
    },
    onFocus(fn) {
      const listener = () => fn();
      win?.addEventListener("focus", listener);
      return () => win?.removeEventListener("focus", listener);
    },
  };
}
