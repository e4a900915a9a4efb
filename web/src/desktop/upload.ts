// Asset uploads on the desktop: the native side puts local files to the
// ticket's URL under its own upload policy.
import { invoke } from "../host";
import { messageOf } from "./errors";

export type UploadErrorKind = "denied" | "too_large" | "network" | "aborted" | "unsupported_source" | "status";

const MESSAGES: Record<Exclude<UploadErrorKind, "status">, string> = {
  denied: "Upload refused by policy",
  too_large: "Upload is larger than allowed",
  network: "Upload failed: could not reach the server",
  aborted: "Upload was aborted",
  unsupported_source: "Upload source is unavailable",
};

export class UploadError extends Error {
  override readonly name = "UploadError";
  readonly kind: UploadErrorKind;
  readonly status?: number;
  readonly code: string;
  constructor(kind: UploadErrorKind, status?: number, options?: { cause?: unknown }) {
    super(kind === "status" ? `Upload failed with HTTP status ${status}` : MESSAGES[kind], options);
    this.kind = kind;
    if (kind === "status") this.status = status;
    this.code = kind === "status" ? `status:${status}` : kind;
  }

  /** A native error code: a kind name, "status:<n>", anything else is a refusal. */
  static fromCode(code: string, cause?: unknown): UploadError {
    const status = /^status:(\d{1,3})$/.exec(code);
    if (status) return new UploadError("status", Number(status[1]), { cause });
    if (code === "status" || !Object.hasOwn(MESSAGES, code)) return new UploadError("denied", undefined, { cause });
    return new UploadError(code as UploadErrorKind, undefined, { cause });
  }
}

export type UploadSource = { kind: "handle"; handle: string } | { kind: "bytes"; data: Uint8Array };

export interface UploadTicket {
  strategy: "put";
  method: "PUT";
  url: string;
  contentType: string;
  headers: Record<string, string>;
  maxBytes: number;
}

export interface UploadTransport {
  describe(source: UploadSource): Promise<{ byteLength: number }>;
  put(ticket: UploadTicket, source: UploadSource, options?: { signal?: AbortSignal }): Promise<{ byteLength: number }>;
}

function handleOf(source: UploadSource): string {
  if (source.kind !== "handle") throw new UploadError("unsupported_source");
  return source.handle;
}

async function call<T>(command: string, args: Record<string, unknown>): Promise<T> {
  try {
    return await invoke<T>(command, args);
  } catch (error) {
    throw error instanceof UploadError ? error : UploadError.fromCode(messageOf(error), error);
  }
}

// The native commands answer with the byte count itself.
function byteLengthOf(reply: unknown): { byteLength: number } {
  if (typeof reply === "number") return { byteLength: reply };
  const n = (reply as { byteLength?: unknown } | null)?.byteLength;
  return { byteLength: typeof n === "number" ? n : 0 };
}

export function createDesktopUploadTransport(): UploadTransport {
  return {
    async describe(source) {
      return byteLengthOf(await call<unknown>("describe_clipboard_asset", { source: handleOf(source) }));
    },
    async put(ticket, source, options = {}) {
      const handle = handleOf(source);
      const { signal } = options;
      if (signal?.aborted) throw new UploadError("aborted");
      const upload = call<unknown>("upload_clipboard_asset", {
        source: handle,
        url: ticket.url,
        contentType: ticket.contentType,
        headers: ticket.headers,
        maxBytes: ticket.maxBytes,
      }).then(byteLengthOf);
      if (!signal) return upload;
      // The native upload runs to its end; the caller stops waiting at once.
      let onAbort: () => void = () => undefined;
      const aborted = new Promise<never>((_, reject) => {
        onAbort = () => reject(new UploadError("aborted"));
        signal.addEventListener("abort", onAbort, { once: true });
      });
      upload.catch(() => undefined);
      try {
        return await Promise.race([upload, aborted]);
      } finally {
        signal.removeEventListener("abort", onAbort);
      }
    },
  };
}
