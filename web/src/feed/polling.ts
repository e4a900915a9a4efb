// The polling fallback: while subscribed and visible, a "reset" every
// interval, and whenever the page becomes visible or the window gains focus.
import type { ItemsChange } from "../store";
import { POLL_MS, type FeedTarget } from "./socket";

export interface PollingFeedOptions {
  intervalMs?: number;
  target: FeedTarget;
  timers?: { setInterval(fn: () => void, ms: number): unknown; clearInterval(handle: unknown): void };
}

export function createPollingFeed(options: PollingFeedOptions) {
  const timers = options.timers ?? {
    setInterval: (fn: () => void, ms: number) => setInterval(fn, ms),
    clearInterval: (h: unknown) => clearInterval(h as ReturnType<typeof setInterval>),
  };
  return {
    subscribe(listener: (event: ItemsChange) => void): () => void {
      const call = () => listener({ kind: "reset" });
      const interval = timers.setInterval(() => {
        if (options.target.isVisible()) call();
      }, options.intervalMs ?? POLL_MS);
      const offChange = options.target.onChange((visible) => visible && call());
      const offFocus = options.target.onFocus(call);
      return () => {
        timers.clearInterval(interval);
        offChange();
        offFocus();
      };
    },
  };
}
