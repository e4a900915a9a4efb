// The rewind timeline as a pure reducer. A position is a fraction of the
// domain: 0 is now, 1 the oldest copy.
export interface Domain {
  earliest: number;
  now: number;
}

export type Endpoint = "primary" | "secondary";
export type Axis = "horizontal" | "vertical";

export interface Positions {
  primary: number;
  secondary: number;
}

export interface Gesture {
  axis: Axis;
  endpoint: Endpoint;
}

export type Phase = "idle" | "holding" | "dragging" | "released";

export interface RewindState {
  phase: Phase;
  domain: Domain | null;
  positions: Positions;
  committed: Positions | null;
  gesture: Gesture | null;
}

export const INITIAL_POSITIONS: Positions = Object.freeze({ primary: 0, secondary: 1 });

export const INITIAL_STATE: RewindState = Object.freeze({
  phase: "idle",
  domain: null,
  positions: INITIAL_POSITIONS,
  committed: null,
  gesture: null,
});

export type RewindEvent =
  | { type: "press"; gesture: Gesture; domain: Domain }
  | { type: "move"; fraction: number }
  | { type: "release" }
  | { type: "cancel" }
  | { type: "set"; endpoint: Endpoint; fraction: number; domain: Domain }
  | { type: "adopt"; domain: Domain; positions: Positions }
  | { type: "jump" };

export const clamp01 = (f: number): number => (Number.isFinite(f) ? Math.min(1, Math.max(0, f)) : 0);

export function rewindReducer(state: RewindState, event: RewindEvent): RewindState {
  switch (event.type) {
    case "press": {
      if (state.gesture) return state;
      if (!state.committed) {
        if (event.gesture.axis !== "horizontal" || event.gesture.endpoint !== "primary") return state;
        return { phase: "holding", domain: event.domain, positions: INITIAL_POSITIONS, committed: null, gesture: event.gesture };
      }
      return { ...state, phase: "holding", domain: state.domain ?? event.domain, positions: state.committed, gesture: event.gesture };
    }
    case "move": {
      const gesture = state.gesture;
      if (!gesture) return state;
      const value = clamp01(event.fraction);
      const positions = { ...state.positions, [gesture.endpoint]: value };
      const base = state.committed ?? INITIAL_POSITIONS;
      return { ...state, positions, phase: value === base[gesture.endpoint] ? "holding" : "dragging" };
    }
    case "release": {
      if (!state.gesture) return state;
      if (!state.committed && state.positions.primary === 0) return INITIAL_STATE;
      return { ...state, phase: "released", committed: state.positions, gesture: null };
    }
    case "cancel": {
      if (!state.committed) return INITIAL_STATE;
      return { ...state, phase: "released", positions: state.committed, gesture: null };
    }
    case "set": {
      if (state.gesture) return state;
      const base = state.committed ?? INITIAL_POSITIONS;
      const positions = { ...base, [event.endpoint]: clamp01(event.fraction) };
      if (!state.committed && positions.primary === 0) return INITIAL_STATE;
      return { phase: "released", domain: state.domain ?? event.domain, positions, committed: positions, gesture: null };
    }
    case "adopt":
      return { phase: "released", domain: event.domain, positions: event.positions, committed: event.positions, gesture: null };
    case "jump":
      return INITIAL_STATE;
  }
}

/** The time at a position. */
export const timeAt = (domain: Domain, f: number): number => Math.round(domain.now - f * (domain.now - domain.earliest));

/** The position of a time, clamped; 0 on a domain without length. */
export function fractionOf(domain: Domain, time: number): number {
  const span = domain.now - domain.earliest;
  if (span <= 0) return 0;
  return clamp01((domain.now - time) / span);
}

export interface TimeRange {
  since?: string;
  before?: string;
}

/** The filter range of committed positions. */
export function rangeOf(domain: Domain, positions: Positions): Required<TimeRange> {
  return {
    since: new Date(timeAt(domain, Math.max(positions.primary, positions.secondary))).toISOString(),
    before: new Date(timeAt(domain, Math.min(positions.primary, positions.secondary))).toISOString(),
  };
}

const timeOf = (iso: string | undefined): number | null => {
  if (iso === undefined) return null;
  const t = Date.parse(iso);
  return Number.isNaN(t) ? null : t;
};

/** What adopting a range from elsewhere gives: the domain widened to hold it, and its positions. */
export function adoptRange(domain: Domain, range: TimeRange): { domain: Domain; positions: Positions } {
  const since = timeOf(range.since);
  const before = timeOf(range.before);
  const widened: Domain = {
    earliest: Math.min(domain.earliest, ...(since === null ? [] : [since]), ...(before === null ? [] : [before])),
    now: Math.max(domain.now, ...(since === null ? [] : [since]), ...(before === null ? [] : [before])),
  };
  if (widened.now - widened.earliest <= 0) return { domain: widened, positions: { primary: 0, secondary: 0 } };
  return {
    domain: widened,
    positions: { primary: fractionOf(widened, before ?? widened.now), secondary: fractionOf(widened, since ?? widened.earliest) },
  };
}

export const HOUR_MS = 3_600_000;

/** The keyboard step on a handle or a thumb, as a set event; null when the key does nothing. */
export function keyStep(
  state: RewindState,
  domain: Domain,
  endpoint: Endpoint,
  key: string,
  shift: boolean,
): RewindEvent | null {
  if (state.gesture) return null;
  const span = domain.now - domain.earliest;
  if (span <= 0) return null;
  const hour = HOUR_MS / span;
  const current = (state.committed ?? INITIAL_POSITIONS)[endpoint];
  const hours = shift ? 24 : 1;
  let next: number;
  switch (key) {
    case "ArrowLeft":
    case "ArrowDown":
      next = current + hours * hour;
      break;
    case "ArrowRight":
    case "ArrowUp":
      next = current - hours * hour;
      break;
    case "PageDown":
      next = current + 24 * hour;
      break;
    case "PageUp":
      next = current - 24 * hour;
      break;
    case "Home":
      next = 1;
      break;
    case "End":
      next = 0;
      break;
    default:
      return null;
  }
  return { type: "set", endpoint, fraction: next, domain };
}
