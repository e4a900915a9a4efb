import { describe, expect, it } from "vitest";
import { historyCatalog } from "../../i18n/history";
import { formatDateTime, handleValue, offsetLabel, rangeLabel } from "./labels";
import {
  adoptRange,
  INITIAL_STATE,
  keyStep,
  rangeOf,
  rewindReducer,
  type Domain,
  type Gesture,
  type RewindEvent,
  type RewindState,
} from "./reducer";

const t = historyCatalog.translator({ locale: "en" });
const HOUR = 3_600_000;
const domain: Domain = { earliest: Date.UTC(2026, 0, 1), now: Date.UTC(2026, 0, 11) };
const handle = { axis: "horizontal", endpoint: "primary" } as const;
const run = (events: RewindEvent[], from: RewindState = INITIAL_STATE) => events.reduce(rewindReducer, from);
const press = (gesture: Gesture = handle): RewindEvent => ({ type: "press", gesture, domain });
const released = (primary: number, secondary: number): RewindState => ({
  phase: "released",
  domain,
  positions: { primary, secondary },
  committed: { primary, secondary },
  gesture: null,
});

describe("rewind transitions", () => {
  it.each<[string, RewindState, RewindEvent[], Partial<RewindState>]>([
    ["a handle press holds from the initial positions", INITIAL_STATE, [press()], { phase: "holding", domain, positions: { primary: 0, secondary: 1 }, gesture: handle }],
    ["a vertical press before anything is committed does nothing", INITIAL_STATE, [press({ axis: "vertical", endpoint: "primary" })], INITIAL_STATE],
    ["a press on the secondary end before anything is committed does nothing", INITIAL_STATE, [press({ axis: "horizontal", endpoint: "secondary" })], INITIAL_STATE],
    ["a second press during a gesture is ignored", INITIAL_STATE, [press(), { type: "move", fraction: 0.3 }, press({ axis: "vertical", endpoint: "secondary" })], { gesture: handle, positions: { primary: 0.3, secondary: 1 } }],
    ["a press with a committed range starts from it", released(0.4, 0.9), [press({ axis: "vertical", endpoint: "secondary" })], { phase: "holding", positions: { primary: 0.4, secondary: 0.9 } }],
    ["press and release without moving: initial", INITIAL_STATE, [press(), { type: "release" }], INITIAL_STATE],
    ["moving off the start drags", INITIAL_STATE, [press(), { type: "move", fraction: 0.2 }], { phase: "dragging", positions: { primary: 0.2, secondary: 1 } }],
    ["moving back to the start holds again", INITIAL_STATE, [press(), { type: "move", fraction: 0.2 }, { type: "move", fraction: 0 }], { phase: "holding" }],
    ["a move is clamped", INITIAL_STATE, [press(), { type: "move", fraction: 1.7 }], { positions: { primary: 1, secondary: 1 } }],
    ["a move outside a gesture does nothing", INITIAL_STATE, [{ type: "move", fraction: 0.5 }], INITIAL_STATE],
    ["dragging halfway and releasing commits", INITIAL_STATE, [press(), { type: "move", fraction: 0.5 }, { type: "release" }], released(0.5, 1)],
    ["dragging back to now and releasing: initial", INITIAL_STATE, [press(), { type: "move", fraction: 0.5 }, { type: "move", fraction: 0 }, { type: "release" }], INITIAL_STATE],
    ["cancel without a committed range: initial", INITIAL_STATE, [press(), { type: "move", fraction: 0.5 }, { type: "cancel" }], INITIAL_STATE],
    ["Escape after a thumb press restores the committed range", released(0.4, 0.9), [press({ axis: "vertical", endpoint: "secondary" }), { type: "move", fraction: 0.6 }, { type: "cancel" }], released(0.4, 0.9)],
    ["set commits at once", INITIAL_STATE, [{ type: "set", endpoint: "primary", fraction: 0.25, domain }], released(0.25, 1)],
    ["set to now with nothing committed: initial", INITIAL_STATE, [{ type: "set", endpoint: "primary", fraction: 0, domain }], INITIAL_STATE],
    ["set to now with a committed range stays released", released(0.4, 0.9), [{ type: "set", endpoint: "primary", fraction: 0, domain }], released(0, 0.9)],
    ["set keeps the current domain", { ...released(0.4, 0.9), domain: { earliest: 0, now: 10 } }, [{ type: "set", endpoint: "secondary", fraction: 0.5, domain }], { domain: { earliest: 0, now: 10 } }],
    ["set during a gesture is ignored", INITIAL_STATE, [press(), { type: "set", endpoint: "primary", fraction: 0.5, domain }], { phase: "holding", positions: { primary: 0, secondary: 1 } }],
    ["adopt commits the given positions", INITIAL_STATE, [{ type: "adopt", domain, positions: { primary: 0.1, secondary: 0.2 } }], released(0.1, 0.2)],
    ["jump: initial", released(0.4, 0.9), [{ type: "jump" }], INITIAL_STATE],
  ])("%s", (_n, from, events, want) => {
    expect(run(events, from)).toMatchObject(want);
  });

  it("dragging halfway: since is the oldest copy, before the middle of the domain", () => {
    const state = run([press(), { type: "move", fraction: 0.5 }, { type: "release" }]);
    expect(rangeOf(domain, state.committed!)).toEqual({
      since: new Date(domain.earliest).toISOString(),
      before: new Date((domain.earliest + domain.now) / 2).toISOString(),
    });
  });
});

describe("rewind keys", () => {
  const step = (state: RewindState, key: string, shift = false, d = domain) => {
    const event = keyStep(state, d, "primary", key, shift);
    return event ? rewindReducer(state, event) : state;
  };
  const hour = HOUR / (domain.now - domain.earliest);

  it.each<[string, RewindState, string, boolean, number]>([
    ["ArrowLeft goes back an hour", INITIAL_STATE, "ArrowLeft", false, hour],
    ["ArrowDown goes back an hour", INITIAL_STATE, "ArrowDown", false, hour],
    ["Shift+ArrowLeft goes back a day", INITIAL_STATE, "ArrowLeft", true, 24 * hour],
    ["PageDown goes back a day", INITIAL_STATE, "PageDown", false, 24 * hour],
    ["ArrowRight goes forward an hour", released(0.5, 1), "ArrowRight", false, 0.5 - hour],
    ["PageUp goes forward a day", released(0.5, 1), "PageUp", false, 0.5 - 24 * hour],
    ["Home jumps to the oldest copy", INITIAL_STATE, "Home", false, 1],
  ])("%s", (_n, from, key, shift, primary) => {
    const next = step(from, key, shift);
    expect(next.committed!.primary).toBeCloseTo(primary, 12);
  });

  it("Home puts the end of the range at the oldest copy", () => {
    expect(rangeOf(domain, step(INITIAL_STATE, "Home").committed!).before).toBe(new Date(domain.earliest).toISOString());
  });

  it("End with nothing committed stays initial; after a drag it keeps the committed start", () => {
    expect(step(INITIAL_STATE, "End")).toBe(INITIAL_STATE);
    const from = run([press(), { type: "move", fraction: 0.3 }, { type: "release" }]);
    expect(step(from, "End")).toMatchObject(released(0, 1));
  });

  it("a domain without length: keys change nothing", () => {
    const flat = { earliest: domain.now, now: domain.now };
    for (const key of ["ArrowLeft", "PageDown", "Home", "End"]) expect(keyStep(INITIAL_STATE, flat, "primary", key, false)).toBeNull();
  });

  it("unknown keys and keys during a gesture do nothing", () => {
    expect(keyStep(INITIAL_STATE, domain, "primary", "a", false)).toBeNull();
    expect(keyStep(run([press()]), domain, "primary", "Home", false)).toBeNull();
  });
});

describe("adopting a range", () => {
  const iso = (t: number) => new Date(t).toISOString();
  it.each<[string, Domain, { since?: string; before?: string }, { domain: Domain; positions: { primary: number; secondary: number } }]>([
    ["a range inside the domain", domain, { since: iso(domain.earliest + (domain.now - domain.earliest) / 4), before: iso((domain.earliest + domain.now) / 2) }, { domain, positions: { primary: 0.5, secondary: 0.75 } }],
    ["only before: since defaults to the oldest copy", domain, { before: iso((domain.earliest + domain.now) / 2) }, { domain, positions: { primary: 0.5, secondary: 1 } }],
    ["only since: before defaults to now", domain, { since: iso((domain.earliest + domain.now) / 2) }, { domain, positions: { primary: 0, secondary: 0.5 } }],
    ["a start before the oldest copy widens the domain", domain, { since: iso(domain.earliest - 10 * 86_400_000), before: iso(domain.now) }, { domain: { earliest: domain.earliest - 10 * 86_400_000, now: domain.now }, positions: { primary: 0, secondary: 1 } }],
    ["a one-copy domain created now: both positions 0", { earliest: domain.now, now: domain.now }, {}, { domain: { earliest: domain.now, now: domain.now }, positions: { primary: 0, secondary: 0 } }],
  ])("%s", (_n, d, range, want) => {
    expect(adoptRange(d, range)).toEqual(want);
  });
});

describe("rewind labels", () => {
  const o = { locale: "en", timeZone: "UTC" };
  it.each([
    ["no offset", 0, "Now"],
    ["five hours", (5 * HOUR) / (domain.now - domain.earliest), "−5 h"],
    ["47 hours stay hours", (47 * HOUR) / (domain.now - domain.earliest), "−47 h"],
    ["three days", (72 * HOUR) / (domain.now - domain.earliest), "−3 d"],
  ])("offset: %s", (_n, f, want) => {
    expect(offsetLabel(domain, f, t)).toBe(want);
  });

  it.each([
    [0, 100],
    [1, 0],
    [0.12345, 87.7],
  ])("handle value of %s is %s", (f, want) => {
    expect(handleValue(f)).toBe(want);
  });

  const at = (y: number, m: number, d: number, h: number, min = 0) => Date.UTC(y, m, d, h, min);
  it.each<[string, { since?: number; before?: number }, string]>([
    ["within one day, a shared day period once", { since: at(2026, 0, 5, 9), before: at(2026, 0, 5, 11, 30) }, "Jan 5, 9:00 – 11:30 AM"],
    ["within one day across noon", { since: at(2026, 0, 5, 9), before: at(2026, 0, 5, 13, 30) }, "Jan 5, 9:00 AM – 1:30 PM"],
    ["within one month, the end without its month", { since: at(2026, 0, 5, 9), before: at(2026, 0, 7, 10) }, "Jan 5, 9:00 – 7, 10:00 AM"],
    ["within one month, different day periods", { since: at(2026, 0, 5, 9), before: at(2026, 0, 7, 22) }, "Jan 5, 9:00 AM – 7, 10:00 PM"],
    ["across months", { since: at(2026, 0, 5, 21), before: at(2026, 1, 7, 22) }, "Jan 5, 9:00 – Feb 7, 10:00 PM"],
    ["across years", { since: at(2025, 11, 30, 9), before: at(2026, 0, 2, 15) }, "Dec 30, 2025, 9:00 AM – Jan 2, 2026, 3:00 PM"],
    ["only since", { since: at(2026, 0, 5, 9) }, "Jan 5, 9:00 AM – Now"],
    ["only before", { before: at(2026, 0, 5, 21) }, "Until Jan 5, 9:00 PM"],
  ])("range: %s", (_n, range, want) => {
    expect(rangeLabel(range, t, o)?.replace(/\u202f|\u2009/gu, " ")).toBe(want);
  });

  it("no range has no label; the day period is upper case", () => {
    expect(rangeLabel({}, t, o)).toBeNull();
    expect(formatDateTime(at(2026, 0, 5, 21), { locale: "en-AU", timeZone: "UTC" })).toMatch(/PM$/u);
  });
});
