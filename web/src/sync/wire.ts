// The sync wire: push and pull of sealed records over the service API client.
// A push too large for the service is halved until it fits; a single record
// that still does not fit comes back as rejected "too_large", so one oversized
// copy cannot stop sync in both directions.
import { HttpRequestError, type ApiClient } from "../api/client";
import type { SealedCollectionRecord, SealedItemRecord } from "../keys/records";

export const PUSH_MALFORMED = "Sync push response is malformed";
export const PULL_MALFORMED = "Sync pull response is malformed";

export type RejectionReason = "forbidden" | "too_large" | "invalid" | "stale_key";

export interface PushReply {
  applied: number;
  stale: string[];
  rejected: { id: string; reason: string }[];
}

export interface PullReply<I = SealedItemRecord, C = SealedCollectionRecord> {
  items: I[];
  collections?: C[];
  removedCollections?: string[];
  next: string;
  hasMore: boolean;
}

export interface SyncWire {
  push(items: SealedItemRecord[], options?: { collections?: SealedCollectionRecord[]; signal?: AbortSignal }): Promise<PushReply>;
  pull(since: string | null, limit: number, options?: { signal?: AbortSignal }): Promise<PullReply>;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const isStringArray = (v: unknown): v is string[] => Array.isArray(v) && v.every((s) => typeof s === "string");

function checkPushReply(reply: unknown): PushReply {
  if (
    !isObject(reply) ||
    typeof reply.applied !== "number" ||
    !isStringArray(reply.stale) ||
    !Array.isArray(reply.rejected) ||
    !reply.rejected.every((r) => isObject(r) && typeof r.id === "string" && typeof r.reason === "string")
  )
    throw new Error(PUSH_MALFORMED);
  return {
    applied: reply.applied,
    stale: reply.stale,
    rejected: (reply.rejected as { id: string; reason: string }[]).map((r) => ({ id: r.id, reason: r.reason })),
  };
}

function checkPullReply(reply: unknown): PullReply {
  if (!isObject(reply) || !Array.isArray(reply.items) || typeof reply.next !== "string" || typeof reply.hasMore !== "boolean")
    throw new Error(PULL_MALFORMED);
  if (reply.collections !== undefined && !Array.isArray(reply.collections)) throw new Error(PULL_MALFORMED);
  if (reply.removedCollections !== undefined && !isStringArray(reply.removedCollections)) throw new Error(PULL_MALFORMED);
  return reply as unknown as PullReply;
}

export const mergeReplies = (a: PushReply, b: PushReply): PushReply => ({
  applied: a.applied + b.applied,
  stale: [...a.stale, ...b.stale],
  rejected: [...a.rejected, ...b.rejected],
});

const isTooLarge = (e: unknown) => e instanceof HttpRequestError && e.status === 413;

export function createSyncWire(api: ApiClient): SyncWire {
  async function send(items: SealedItemRecord[], collections: SealedCollectionRecord[], signal?: AbortSignal): Promise<PushReply> {
    try {
      const reply = await api.post<unknown>("sync/push", { json: { items, collections }, ...(signal ? { signal } : {}) });
      return checkPushReply(reply);
    } catch (e) {
      if (!isTooLarge(e)) throw e;
      const count = items.length + collections.length;
      if (count === 1) {
        const id = (items[0] ?? collections[0])!.id;
        return { applied: 0, stale: [], rejected: [{ id, reason: "too_large" }] };
      }
      let first: [SealedItemRecord[], SealedCollectionRecord[]];
      let second: [SealedItemRecord[], SealedCollectionRecord[]];
      if (items.length > 1) {
        const half = Math.ceil(items.length / 2);
        first = [items.slice(0, half), collections];
        second = [items.slice(half), []];
      } else if (items.length === 1) {
        first = [[], collections];
        second = [items, []];
      } else {
        const half = Math.ceil(collections.length / 2);
        first = [[], collections.slice(0, half)];
        second = [[], collections.slice(half)];
      }
      const a = await send(first[0], first[1], signal);
      const b = await send(second[0], second[1], signal);
      return mergeReplies(a, b);
    }
  }

  return {
    push: (items, options = {}) => send(items, options.collections ?? [], options.signal),
    async pull(since, limit, options = {}) {
      const reply = await api.get<unknown>("sync/pull", {
        searchParams: { since: since ?? "0", limit },
        ...(options.signal ? { signal: options.signal } : {}),
      });
      return checkPullReply(reply);
    },
  };
}
