// The global that the shell's init script defines before any page script.

export interface CallbackRegistry {
  register(fn: (payload: unknown) => void, once?: boolean): number;
  unregister(id: number): void;
}

export interface ShellGlobal {
  readonly label: string;
  readonly platform: string;
  /** Base of the command endpoint: a command goes to ipc + encodeURIComponent(name). */
  readonly ipc: string;
  /** Base of local file URLs: a file loads from asset + encodeURIComponent(path). */
  readonly asset: string;
  readonly callbacks: CallbackRegistry;
  dispatch(id: number, payload: unknown): void;
}

declare global {
  interface Window {
    __TANDRILL_SHELL__?: ShellGlobal;
  }
  // eslint-disable-next-line no-var
  var __TANDRILL_SHELL__: ShellGlobal | undefined;
}

export function shell(): ShellGlobal {
  const s = globalThis.__TANDRILL_SHELL__;
  if (!s) throw new Error("the desktop shell is not available");
  return s;
}

/** The platform the shell reports ("linux"). */
export function platform(): string {
  return shell().platform;
}
