// What other parts of the window hand the filters: the AI client, the
// timeline's range setter and status. Each is absent until its part is mounted.
import { atom } from "jotai";
import type { ItemsChange } from "../../store";

/** Thrown by the AI client; `status` is the service's HTTP answer when there was one. */
export interface AiClientError {
  status?: number;
}

export interface AssistedSearchAiClient {
  available: boolean;
  consentGranted: boolean;
  userId: string | null;
  run(kind: "search", body: { text: string }, signal: AbortSignal): Promise<unknown>;
  refreshConsent(): void | Promise<void>;
}

export const assistedSearchAiClientAtom = atom<AssistedSearchAiClient | null>(null);

export type TimelineStatus = "idle" | "loading" | "ready" | "unavailable";

export interface RangeHandOff {
  /** Takes the date view's range; it sets the filter's range itself. */
  setRange(range: { since?: string; before: string }): void;
  /** The range chip's label; the filters format one when absent. */
  rangeLabel?: string;
  timelineStatus: TimelineStatus;
  openTimeline(): void;
}

export const rangeHandOffAtom = atom<RangeHandOff | null>(null);

type Listener = (change: ItemsChange) => void;
const listeners = new Set<Listener>();

/** Item changes as the history list receives them; facet counts and assisted results follow them. */
export const itemChanges = {
  emit(change: ItemsChange): void {
    for (const l of [...listeners]) l(change);
  },
  subscribe(listener: Listener): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },
};
