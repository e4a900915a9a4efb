// The feedback requests: a description and the platform name, posted through
// the service API client (its client headers and, when signed in, the token).
import type { ApiClient } from "../api/client";

/** A post that never settles would leave the dialog read-only: it counts as failed after this. */
export const FEEDBACK_TIMEOUT_MS = 30_000;

export interface FeedbackInput {
  description: string;
}

export const INVALID_UPDATE_STATUS = "Invalid update status response";

/** A newer version than this build, as the service reports it. */
export interface UpdateNoticeModel {
  version: string;
}

export interface SupportApi {
  createBugReport(input: FeedbackInput): Promise<void>;
  createFeatureRequest(input: FeedbackInput): Promise<void>;
  /** The newer version the service knows of, or null when this build is current. */
  getUpdate(): Promise<UpdateNoticeModel | null>;
}

export interface SupportApiOptions {
  http: ApiClient;
  /** The platform name sent as `os`. */
  os: string;
  /** The build version that the update status is asked for. */
  version?: string;
  timeoutMs?: number;
  setTimeout?: (fn: () => void, ms: number) => unknown;
  clearTimeout?: (handle: unknown) => void;
}

export function createSupportApi(options: SupportApiOptions): SupportApi {
  const { http, os } = options;
  const later = options.setTimeout ?? ((fn: () => void, ms: number) => globalThis.setTimeout(fn, ms));
  const cancel = options.clearTimeout ?? ((handle: unknown) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>));
  const post = async (path: string, input: FeedbackInput) => {
    const controller = new AbortController();
    const timer = later(() => controller.abort(new Error("Feedback request timed out")), options.timeoutMs ?? FEEDBACK_TIMEOUT_MS);
    try {
      // The description goes exactly as typed: the user writes it to be sent.
      await http.post(path, { json: { description: input.description, os }, signal: controller.signal });
    } finally {
      cancel(timer);
    }
  };
  return {
    createBugReport: (input) => post("bug-report", input),
    createFeatureRequest: (input) => post("feature-request", input),
    async getUpdate() {
      const reply = await http.get<unknown>("desktop/update-status", {
        searchParams: { version: options.version ?? "", platform: "linux" },
      });
      return readUpdateStatus(reply);
    },
  };
}

/** Checks the service's update status reply; anything else is refused as a whole. */
export function readUpdateStatus(reply: unknown): UpdateNoticeModel | null {
  if (reply === null || typeof reply !== "object" || Array.isArray(reply)) throw new Error(INVALID_UPDATE_STATUS);
  const { updateAvailable, latestVersion } = reply as Record<string, unknown>;
  if (typeof updateAvailable !== "boolean") throw new Error(INVALID_UPDATE_STATUS);
  if (!updateAvailable) return null;
  if (typeof latestVersion !== "string" || latestVersion.length < 1 || latestVersion.length > 64) {
    throw new Error(INVALID_UPDATE_STATUS);
  }
  return { version: latestVersion };
}
