// The outbox: sealed upload bytes are staged as files under the clipboard
// root, so that the native upload, which sends only files, can put them. The
// files live only while their upload call runs.
import { checkId } from "../assets/local";
import type { fs as hostFs, path as hostPath } from "../host";
import type { UploadJob } from "../uploads/uploader";
import { UploadError, type UploadTransport } from "./upload";

export interface OutboxPorts {
  fs: Pick<typeof hostFs, "mkdir" | "writeFile" | "remove">;
  path: Pick<typeof hostPath, "appDataDir">;
}

export interface Staged {
  jobs: UploadJob[];
  /** Removes the staged files once every native upload of the call has ended. */
  release(): Promise<void>;
}

export interface Outbox {
  transport: UploadTransport;
  stage(itemId: string, jobs: { assetId: string; job: UploadJob }[]): Promise<Staged>;
}

export function createOutbox(inner: UploadTransport, ports: OutboxPorts): Outbox {
  const running = new Map<string, Promise<unknown>>();

  const transport: UploadTransport = {
    describe: (source) => inner.describe(source),
    async put(ticket, source, options = {}) {
      if (source.kind !== "handle" || !source.handle.startsWith("sealed:")) return inner.put(ticket, source, options);
      const { signal } = options;
      if (signal?.aborted) throw new UploadError("aborted");
      // The native upload runs to its end whatever the caller does; its file stays until then.
      const native = inner.put(ticket, source);
      const settled = native.then(
        () => undefined,
        () => undefined,
      );
      running.set(source.handle, Promise.all([running.get(source.handle), settled]));
      if (!signal) return native;
      let onAbort: () => void = () => undefined;
      const aborted = new Promise<never>((_, reject) => {
        onAbort = () => reject(new UploadError("aborted"));
        signal.addEventListener("abort", onAbort, { once: true });
      });
      try {
        return await Promise.race([native, aborted]);
      } finally {
        signal.removeEventListener("abort", onAbort);
      }
    },
  };

  async function stage(itemId: string, jobs: { assetId: string; job: UploadJob }[]): Promise<Staged> {
    checkId(itemId);
    const folder = `${(await ports.path.appDataDir()).replace(/\/+$/, "")}/clipboard/outbox/${itemId}`;
    const handles: string[] = [];
    const release = async () => {
      await Promise.all(handles.map((h) => running.get(h)));
      for (const h of handles) running.delete(h);
      if (handles.length === 0) return;
      await ports.fs.remove(folder, { recursive: true }).catch(() => undefined);
    };
    const out: UploadJob[] = [];
    try {
      for (const { assetId, job } of jobs) {
        if (job.source.kind !== "bytes") {
          out.push(job);
          continue;
        }
        checkId(assetId);
        if (handles.length === 0) await ports.fs.mkdir(folder, { recursive: true, mode: 0o700 });
        const handle = `sealed:${itemId}/${assetId}`;
        handles.push(handle);
        await ports.fs.writeFile(`${folder}/${assetId}`, job.source.data, { mode: 0o600 });
        out.push({ ticket: job.ticket, source: { kind: "handle", handle } });
      }
    } catch (error) {
      await release();
      throw error;
    }
    return { jobs: out, release };
  }

  return { transport, stage };
}
