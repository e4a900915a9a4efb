// The rewind controller: the reducer's state, the timeline domain, the
// pointer and keyboard layers, and the filter range it writes and adopts.
import { useAtom, useSetAtom } from "jotai";
import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type PointerEvent,
} from "react";
import useSWR, { useSWRConfig } from "swr";
import type { HistoryKey, HistoryTranslate } from "../../i18n/history";
import type { ItemsFilter } from "../../model";
import { useItemsChangeHub, useItemStore, useItemsScope, type ItemStore } from "../../store";
import { historyFilterAtom } from "../state";
import { setRange as withRange } from "../../model";
import { formatDateTime, handleValue, offsetLabel, rangeLabel, type LabelOptions } from "./labels";
import {
  adoptRange,
  INITIAL_STATE,
  keyStep,
  rangeOf,
  rewindReducer,
  timeAt,
  type Domain,
  type Endpoint,
  type RewindEvent,
  type RewindState,
  type TimeRange,
} from "./reducer";
import { rewindHorizontalGestureAtom } from "./state";

export type TimelineStatus = "loading" | "unavailable" | "empty" | "ready";
const DISABLED_TITLE_KEYS: Readonly<Record<Exclude<TimelineStatus, "ready">, HistoryKey>> = {
  loading: "rewind.loading",
  unavailable: "rewind.unavailable",
  empty: "rewind.empty",
};

export const earliestKey = (scope: string) => ["items/earliest", scope] as const;

/** The oldest copy's creation time, revalidated on every change but touches. */
export function useEarliest(store: Pick<ItemStore, "getEarliestCreatedAt">, scope: string) {
  const key = earliestKey(scope);
  const swr = useSWR(key, () => store.getEarliestCreatedAt(), {
    shouldRetryOnError: false,
    revalidateOnFocus: false,
    revalidateOnReconnect: false,
  });
  const hub = useItemsChangeHub();
  const { mutate } = useSWRConfig();
  useEffect(
    () =>
      hub.acquire(`items/earliest\u0000${scope}`, {
        apply(change) {
          if (change.kind !== "touch") void mutate(key);
          return { revalidate: "none" };
        },
        refresh: async () => undefined,
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [hub, scope, mutate],
  );
  const status: TimelineStatus =
    swr.error !== undefined ? "unavailable" : swr.data === undefined ? "loading" : swr.data === null ? "empty" : "ready";
  const earliest = status === "ready" ? Date.parse(swr.data as string) : null;
  return { status: earliest !== null && Number.isNaN(earliest) ? ("unavailable" as const) : status, earliest };
}

const sameRange = (a: TimeRange | undefined | null, b: TimeRange | undefined | null) =>
  (a?.since ?? null) === (b?.since ?? null) && (a?.before ?? null) === (b?.before ?? null);

interface Drag {
  pointerId: number;
  element: HTMLElement;
  axis: "horizontal" | "vertical";
  /** Pointer distance minus the end's distance at the press, in pixels. */
  grab: number;
}

export interface ThumbProps {
  role: "slider";
  tabIndex: number;
  "aria-label": string;
  "aria-valuemin": number;
  "aria-valuemax": number;
  "aria-valuenow": number;
  "aria-valuetext": string;
  "aria-orientation": "vertical" | "horizontal";
  onPointerDown(event: PointerEvent<HTMLElement>): void;
  onPointerMove(event: PointerEvent<HTMLElement>): void;
  onPointerUp(event: PointerEvent<HTMLElement>): void;
  onPointerCancel(event: PointerEvent<HTMLElement>): void;
  onLostPointerCapture(event: PointerEvent<HTMLElement>): void;
  onKeyDown(event: KeyboardEvent<HTMLElement>): void;
}

export interface RewindController {
  state: RewindState;
  range: TimeRange | null;
  rangeLabel: string | null;
  timelineStatus: TimelineStatus;
  domain: Domain | null;
  handleProps: ThumbProps & { "aria-disabled"?: boolean; title?: string; offsetLabel: string; tooltip: string };
  /** The handle's track; fractions are measured across it. */
  trackRef(el: HTMLElement | null): void;
  /** The rail; fractions are measured down it. */
  railRef(el: HTMLElement | null): void;
  verticalThumbProps: Record<Endpoint, ThumbProps & { tooltip: string }>;
  scrubberProps: { primary: number; secondary: number; showSecondary: boolean; active: Endpoint | null; label: string | null };
  showRail: boolean;
  jumpToNow(): void;
  setDateRange(range: { since?: string; before: string }): void;
  openTimeline(): void;
}

export function useRewind(t: HistoryTranslate, labels: LabelOptions): RewindController {
  const store = useItemStore();
  const scope = useItemsScope();
  const { status, earliest } = useEarliest(store, scope);
  const [filter, setFilter] = useAtom(historyFilterAtom);
  const setHorizontal = useSetAtom(rewindHorizontalGestureAtom);
  const [state, setState] = useState<RewindState>(INITIAL_STATE);
  const stateRef = useRef(state);
  const written = useRef<TimeRange | null>(filter.range ?? null);
  const drag = useRef<Drag | null>(null);
  const track = useRef<HTMLElement | null>(null);
  const rail = useRef<HTMLElement | null>(null);
  const earliestRef = useRef(earliest);
  earliestRef.current = earliest;

  const apply = useCallback(
    (event: RewindEvent, write: boolean) => {
      const before = stateRef.current;
      const next = rewindReducer(before, event);
      stateRef.current = next;
      setState(next);
      const wasHorizontal = before.gesture?.axis === "horizontal";
      const isHorizontal = next.gesture?.axis === "horizontal";
      if (wasHorizontal !== isHorizontal) setHorizontal(isHorizontal);
      if (before.gesture && !next.gesture) {
        // The search field gets focus back once the gesture ends.
        requestAnimationFrame(() => document.querySelector<HTMLInputElement>("[data-history-search]")?.focus());
      }
      if (write) {
        const range = next.committed && next.domain ? rangeOf(next.domain, next.committed) : null;
        written.current = range;
        setFilter((f: ItemsFilter) => withRange(f, range));
      }
      return next;
    },
    [setFilter, setHorizontal],
  );

  /** The domain in use, else a fresh one from the oldest copy and the clock. */
  const domainNow = useCallback((): Domain | null => {
    const s = stateRef.current;
    if (s.domain) return s.domain;
    const e = earliestRef.current;
    return e === null ? null : { earliest: e, now: Math.max(e, Date.now()) };
  }, []);

  // A range set elsewhere (the date view, a removed chip, a cleared filter) is adopted.
  const range = filter.range ?? null;
  useEffect(() => {
    if (sameRange(range, written.current)) return;
    written.current = range;
    drag.current = null;
    if (!range || (range.since === undefined && range.before === undefined)) {
      if (stateRef.current !== INITIAL_STATE) apply({ type: "jump" }, false);
      return;
    }
    const base = domainNow() ?? fallbackDomain(range);
    const adopted = adoptRange(base, range);
    if (stateRef.current.gesture) apply({ type: "cancel" }, false);
    apply({ type: "adopt", domain: adopted.domain, positions: adopted.positions }, false);
  }, [range, apply, domainNow]);

  // A change of store scope clears the range.
  const firstScope = useRef(scope);
  useEffect(() => {
    if (firstScope.current === scope) return;
    firstScope.current = scope;
    apply({ type: "jump" }, true);
  }, [scope, apply]);

  // Leaving the window clears the range; a remount within the same task keeps it.
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      setTimeout(() => {
        if (!mounted.current) setFilter((f: ItemsFilter) => withRange(f, null));
      }, 0);
    };
  }, [setFilter]);

  // Escape or a lost window focus cancel a running gesture.
  useEffect(() => {
    if (!state.gesture) return;
    const cancel = () => {
      drag.current = null;
      apply({ type: "cancel" }, false);
    };
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        cancel();
      }
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("blur", cancel);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("blur", cancel);
    };
  }, [state.gesture, apply]);

  const fractionFrom = (d: Drag, event: PointerEvent<HTMLElement>) => {
    const box = (d.axis === "horizontal" ? track.current : rail.current)?.getBoundingClientRect();
    if (!box) return null;
    if (d.axis === "horizontal") return box.width > 0 ? (box.right - event.clientX - d.grab) / box.width : 0;
    return box.height > 0 ? (event.clientY - box.top - d.grab) / box.height : 0;
  };

  const pointerHandlers = (axis: "horizontal" | "vertical", endpoint: Endpoint) => ({
    onPointerDown(event: PointerEvent<HTMLElement>) {
      if (event.button !== 0 || drag.current || stateRef.current.gesture) return;
      const domain = domainNow();
      if (!domain) return;
      const before = stateRef.current;
      const next = apply({ type: "press", gesture: { axis, endpoint }, domain }, false);
      if (!next.gesture) return;
      event.preventDefault();
      const el = event.currentTarget;
      try {
        el.setPointerCapture(event.pointerId);
      } catch {
        // a synthetic pointer has nothing to capture
      }
      if (axis === "vertical") el.focus();
      const box = (axis === "horizontal" ? track.current : rail.current)?.getBoundingClientRect();
      const at = next.positions[endpoint];
      let grab = 0;
      if (box) {
        const distance = axis === "horizontal" ? box.right - event.clientX : event.clientY - box.top;
        const size = axis === "horizontal" ? box.width : box.height;
        grab = distance - at * size;
        // With a range committed the handle jumps to the pointer.
        if (axis === "horizontal" && before.committed) grab = 0;
      }
      drag.current = { pointerId: event.pointerId, element: el, axis, grab };
      if (axis === "horizontal" && before.committed) {
        const f = fractionFrom(drag.current, event);
        if (f !== null) apply({ type: "move", fraction: f }, false);
      }
    },
    onPointerMove(event: PointerEvent<HTMLElement>) {
      const d = drag.current;
      if (!d || d.pointerId !== event.pointerId) return;
      const f = fractionFrom(d, event);
      if (f !== null) apply({ type: "move", fraction: f }, false);
    },
    onPointerUp(event: PointerEvent<HTMLElement>) {
      const d = drag.current;
      if (!d || d.pointerId !== event.pointerId) return;
      drag.current = null;
      apply({ type: "release" }, true);
    },
    onPointerCancel(event: PointerEvent<HTMLElement>) {
      if (drag.current?.pointerId !== event.pointerId) return;
      drag.current = null;
      apply({ type: "cancel" }, false);
    },
    onLostPointerCapture(event: PointerEvent<HTMLElement>) {
      if (drag.current?.pointerId !== event.pointerId) return;
      drag.current = null;
      apply({ type: "cancel" }, false);
    },
  });

  const keyHandler = (endpoint: Endpoint) => (event: KeyboardEvent<HTMLElement>) => {
    const domain = domainNow();
    if (!domain) return;
    const step = keyStep(stateRef.current, domain, endpoint, event.key, event.shiftKey);
    if (!step) return;
    event.preventDefault();
    apply(step, true);
  };

  const domain = state.domain ?? domainNow();
  const positions = state.positions;
  const date = (f: number) => (domain ? formatDateTime(timeAt(domain, f), labels) : "");
  const primaryText = positions.primary === 0 || !domain ? t("rewind.now") : date(positions.primary);
  const committedRange = state.committed && state.domain ? rangeOf(state.domain, state.committed) : null;
  const label = useMemo(() => {
    const r = filter.range;
    if (!r) return null;
    const since = r.since ? Date.parse(r.since) : undefined;
    const before = r.before ? Date.parse(r.before) : undefined;
    return rangeLabel({ ...(since !== undefined ? { since } : {}), ...(before !== undefined ? { before } : {}) }, t, labels);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [filter.range, t, labels.locale, labels.timeZone]);

  const ready = status === "ready" && domain !== null;
  const dragHint = state.gesture?.axis === "horizontal" && !state.committed;
  const disabledTitle = status === "ready" ? undefined : t(DISABLED_TITLE_KEYS[status]);

  const handleProps: RewindController["handleProps"] = {
    role: "slider",
    tabIndex: ready ? 0 : -1,
    "aria-label": t("rewind.handle"),
    "aria-valuemin": 0,
    "aria-valuemax": 100,
    "aria-valuenow": handleValue(positions.primary),
    "aria-valuetext": primaryText,
    "aria-orientation": "horizontal",
    ...(ready ? {} : { "aria-disabled": true, title: disabledTitle! }),
    ...(ready ? pointerHandlers("horizontal", "primary") : noPointer),
    onKeyDown: ready ? keyHandler("primary") : () => undefined,
    offsetLabel: domain ? offsetLabel(domain, positions.primary, t) : t("rewind.now"),
    tooltip: dragHint ? t("rewind.dragLeft") : primaryText,
  };

  const older: Endpoint = positions.secondary >= positions.primary ? "secondary" : "primary";
  const thumb = (endpoint: Endpoint): ThumbProps & { tooltip: string } => ({
    role: "slider",
    tabIndex: 0,
    "aria-label": t(endpoint === older ? "rewind.start" : "rewind.end"),
    "aria-valuemin": 0,
    "aria-valuemax": 100,
    "aria-valuenow": handleValue(positions[endpoint]),
    "aria-valuetext": positions[endpoint] === 0 ? t("rewind.now") : date(positions[endpoint]),
    "aria-orientation": "vertical",
    ...pointerHandlers("vertical", endpoint),
    onKeyDown: keyHandler(endpoint),
    tooltip: positions[endpoint] === 0 ? t("rewind.now") : date(positions[endpoint]),
  });

  return {
    state,
    range: committedRange,
    rangeLabel: label,
    timelineStatus: status,
    domain,
    handleProps,
    trackRef: (el) => void (track.current = el),
    railRef: (el) => void (rail.current = el),
    verticalThumbProps: { primary: thumb("primary"), secondary: thumb("secondary") },
    scrubberProps: {
      primary: positions.primary,
      secondary: positions.secondary,
      showSecondary: state.committed !== null || state.phase === "dragging",
      active: state.gesture?.endpoint ?? null,
      label,
    },
    showRail: state.phase !== "idle",
    jumpToNow: () => apply({ type: "jump" }, true),
    setDateRange: (r) => {
      // Adopted by the range effect once the filter holds it.
      setFilter((f: ItemsFilter) => withRange(f, r));
    },
    openTimeline: () => {
      const d = domainNow();
      if (!d) return;
      const current = stateRef.current.committed;
      if (current && stateRef.current.domain) apply({ type: "adopt", domain: stateRef.current.domain, positions: current }, false);
      else if (filter.range) {
        const adopted = adoptRange(d, filter.range);
        apply({ type: "adopt", domain: adopted.domain, positions: adopted.positions }, false);
      } else apply({ type: "adopt", domain: d, positions: { primary: 0, secondary: 1 } }, false);
      // Focus the rail once it is drawn.
      requestAnimationFrame(() => requestAnimationFrame(() => document.querySelector<HTMLElement>("[data-rewind-thumb]")?.focus()));
    },
  };
}

const noPointer = {
  onPointerDown: () => undefined,
  onPointerMove: () => undefined,
  onPointerUp: () => undefined,
  onPointerCancel: () => undefined,
  onLostPointerCapture: () => undefined,
};

function fallbackDomain(range: TimeRange): Domain {
  const times = [range.since, range.before].filter((v): v is string => !!v).map(Date.parse);
  const now = Date.now();
  return { earliest: Math.min(now, ...times), now };
}
