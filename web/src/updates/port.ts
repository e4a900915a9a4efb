// The auto-update port: the service's status ping and the shell's updater
// plugin, wrapped as an update the controller can download, install and close.
import { Channel, invoke } from "../host";

export const PLUGIN_CHECK_TIMEOUT_MS = 30_000;
export const STATUS_TIMEOUT_MS = 5_000;
export const INSTALL_BEFORE_DOWNLOAD = "Update.install called before Update.download";

export interface UpdateProgress {
  downloaded: number;
  /** Bytes in all, or null when the server did not say. */
  total: number | null;
}

export interface Update {
  version: string;
  notes: string | null;
  download(onProgress: (progress: UpdateProgress) => void): Promise<void>;
  /** Replaces the application image and asks for a restart. */
  install(): Promise<void>;
  /** Releases the downloaded bytes and the plugin's handle. */
  close(): Promise<void>;
}

export interface AutoUpdatePort {
  check(): Promise<Update | null>;
}

/** What the plugin's check answers when a newer signed build exists. */
export interface UpdateHandle {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export interface AutoUpdateOptions {
  serviceOrigin: string;
  version: string;
}

export interface AutoUpdateDeps {
  /** The status request's transport; the page's own fetch unless given. */
  fetch?: typeof fetch;
  invoke?: typeof invoke;
  logError?: (message: string, error: unknown) => void;
}

function wrap(handle: UpdateHandle, call: typeof invoke, logError: (message: string, error: unknown) => void): Update {
  let bytesRid: number | null = null;
  return {
    version: handle.version,
    notes: handle.body ?? null,
    async download(onProgress) {
      let downloaded = 0;
      let total: number | null = null;
      const channel = new Channel<DownloadEvent>((message) => {
        if (message.event === "Started") {
          total = message.data?.contentLength ?? null;
          onProgress({ downloaded, total });
        } else if (message.event === "Progress") {
          downloaded += message.data.chunkLength;
          onProgress({ downloaded, total });
        }
      });
      try {
        bytesRid = await call<number>("plugin:updater|download", { rid: handle.rid, onEvent: channel });
      } finally {
        channel.close();
      }
    },
    async install() {
      if (bytesRid === null) throw new Error(INSTALL_BEFORE_DOWNLOAD);
      await call("plugin:updater|install", { updateRid: handle.rid, bytesRid });
      // The restart replaces this process, so its reply never comes.
      call("restart_app").catch((error: unknown) => logError("The update could not be installed:", error));
    },
    async close() {
      const rids = bytesRid === null ? [handle.rid] : [bytesRid, handle.rid];
      bytesRid = null;
      const results = await Promise.allSettled(rids.map((rid) => call("plugin:resources|close", { rid })));
      const failed = results.find((r): r is PromiseRejectedResult => r.status === "rejected");
      if (failed) throw failed.reason;
    },
  };
}

/** Tells the service which version runs; nothing waits for it and its outcome is dropped. */
function pingStatus(options: AutoUpdateOptions, send: typeof fetch): void {
  const url = new URL("/api/desktop/update-status", options.serviceOrigin);
  url.searchParams.set("version", options.version);
  url.searchParams.set("platform", "linux");
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), STATUS_TIMEOUT_MS);
  let request: Promise<unknown>;
  try {
    request = send(url.toString(), { method: "GET", credentials: "omit", cache: "no-store", signal: abort.signal });
  } catch {
    clearTimeout(timer);
    return;
  }
  request.then(
    () => clearTimeout(timer),
    () => clearTimeout(timer),
  );
}

export function createAutoUpdatePort(options: AutoUpdateOptions, deps: AutoUpdateDeps = {}): AutoUpdatePort {
  const call = deps.invoke ?? invoke;
  const send = deps.fetch ?? ((input, init) => globalThis.fetch(input, init));
  const logError = deps.logError ?? ((message, error) => console.error(message, error));
  return {
    async check() {
      pingStatus(options, send);
      const handle = await call<UpdateHandle | null>("plugin:updater|check", { timeout: PLUGIN_CHECK_TIMEOUT_MS });
      return handle == null ? null : wrap(handle, call, logError);
    },
  };
}
