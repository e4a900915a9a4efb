// Native events into the page.
import { invoke } from "./invoke";
import { shell } from "./shell";

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}
export type UnlistenFn = () => Promise<void>;
export interface ListenOptions {
  /** Aborting ends the listener, also before `listen` has resolved. */
  signal?: AbortSignal;
}

/** Listens to `event`; resolves to the function that stops listening. */
export async function listen<T>(
  event: string,
  handler: (event: ShellEvent<T>) => void,
  options: ListenOptions = {},
): Promise<UnlistenFn> {
  const s = shell();
  let active = !options.signal?.aborted;
  // Stop deliveries at once, even while the native listen is on its way.
  options.signal?.addEventListener("abort", () => (active = false), { once: true });
  const callback = s.callbacks.register((payload) => {
    if (active) handler(payload as ShellEvent<T>);
  });
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", { event, handler: callback });
  } catch (error) {
    s.callbacks.unregister(callback);
    throw error;
  }
  let done = false;
  const unlisten: UnlistenFn = async () => {
    active = false;
    if (done) return;
    done = true;
    s.callbacks.unregister(callback);
    await invoke("plugin:event|unlisten", { event, eventId });
  };
  if (options.signal) {
    if (options.signal.aborted) await unlisten();
    else options.signal.addEventListener("abort", () => void unlisten(), { once: true });
  }
  return unlisten;
}
