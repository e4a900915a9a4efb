import { listen } from "../host";

export type Unsubscribe = () => void;

/**
 * Listens to a native event. The unsubscribe function is there at once; an
 * early call closes the subscription and the real unlisten runs as soon as
 * the listen resolves. A failed listen is logged, never thrown.
 */
export function listenNative<T>(event: string, handler: (payload: T) => void, failureText?: string): Unsubscribe {
  let closed = false;
  let unlisten: (() => Promise<void>) | undefined;
  listen<T>(event, (e) => {
    if (!closed) handler(e.payload);
  }).then(
    (fn) => {
      if (closed) void fn().catch(() => undefined);
      else unlisten = fn;
    },
    (error: unknown) => {
      if (failureText) console.error(failureText, error);
      else console.error(`Failed to listen for ${event}:`, error);
    },
  );
  return () => {
    if (closed) return;
    closed = true;
    void unlisten?.().catch(() => undefined);
    unlisten = undefined;
  };
}
