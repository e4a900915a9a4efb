// Runs a copy's uploads: four workers, bounded retries with backoff for
// passing failures, and the first lasting failure stops the rest.
import { UploadError, type UploadSource, type UploadTicket, type UploadTransport } from "../desktop/upload";

export const UPLOAD_CONCURRENCY = 4;
export const UPLOAD_ATTEMPTS = 3;
export const UPLOAD_BASE_MS = 500;
export const UPLOAD_MAX_DELAY_MS = 4_000;

export interface UploadJob {
  ticket: UploadTicket;
  source: UploadSource;
}

export interface UploaderOptions {
  transport: UploadTransport;
  random?: () => number;
  setTimeout?: (fn: () => void, ms: number) => unknown;
  clearTimeout?: (handle: unknown) => void;
}

const retryable = (e: unknown) =>
  e instanceof UploadError &&
  (e.kind === "network" || (e.kind === "status" && e.status !== undefined && (e.status === 408 || e.status === 429 || (e.status >= 500 && e.status <= 599))));

export function createUploader(options: UploaderOptions) {
  const random = options.random ?? Math.random;
  const setTimer = options.setTimeout ?? ((fn, ms) => setTimeout(fn, ms));
  const clearTimer = options.clearTimeout ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));

  function wait(ms: number, signal: AbortSignal): Promise<void> {
    return new Promise((resolve, reject) => {
      if (signal.aborted) return reject(new UploadError("aborted"));
      const onAbort = () => {
        clearTimer(handle);
        reject(new UploadError("aborted"));
      };
      const handle = setTimer(() => {
        signal.removeEventListener("abort", onAbort);
        resolve();
      }, ms);
      signal.addEventListener("abort", onAbort, { once: true });
    });
  }

  async function uploadAll(jobs: UploadJob[], { signal }: { signal?: AbortSignal } = {}): Promise<{ byteLength: number }[]> {
    const run = new AbortController();
    const onCallerAbort = () => run.abort();
    if (signal?.aborted) run.abort();
    signal?.addEventListener("abort", onCallerAbort, { once: true });
    const results: { byteLength: number }[] = new Array(jobs.length);
    let next = 0;
    let failure: { error: unknown } | null = null;

    async function attempt(job: UploadJob) {
      for (let n = 1; ; n++) {
        if (run.signal.aborted) throw new UploadError("aborted");
        try {
          return await options.transport.put(job.ticket, job.source, { signal: run.signal });
        } catch (error) {
          if (run.signal.aborted) throw new UploadError("aborted");
          if (!retryable(error) || n >= UPLOAD_ATTEMPTS) throw error;
          const base = Math.min(UPLOAD_MAX_DELAY_MS, UPLOAD_BASE_MS * 2 ** (n - 1));
          await wait(base / 2 + random() * (base / 2), run.signal);
        }
      }
    }

    async function worker() {
      while (next < jobs.length) {
        const index = next++;
        try {
          results[index] = await attempt(jobs[index]!);
        } catch (error) {
          if (!failure) failure = { error };
          run.abort();
          return;
        }
      }
    }

    try {
      await Promise.all(Array.from({ length: Math.min(UPLOAD_CONCURRENCY, jobs.length) }, worker));
    } finally {
      signal?.removeEventListener("abort", onCallerAbort);
    }
    if (signal?.aborted) throw new UploadError("aborted");
    if (failure) throw (failure as { error: unknown }).error;
    return results;
  }

  return { uploadAll };
}
