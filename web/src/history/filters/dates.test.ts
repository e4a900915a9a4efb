import { afterAll, describe, expect, it } from "vitest";
import { draftOf, formatLocal, parseLocal, presetSince, resolveDraft, withPreset, type DateDraft, type Preset } from "./dates";

// Local rules depend on the zone; Berlin has a daylight-saving gap to test against.
// Set before the tables below are built, since they hold local texts.
const zone = process.env.TZ;
process.env.TZ = "Europe/Berlin";
afterAll(() => {
  if (zone === undefined) delete process.env.TZ;
  else process.env.TZ = zone;
});

const NOW = Date.parse("2026-06-10T10:30:15.250Z"); // 12:30:15.250 in Berlin

describe("local date texts", () => {
  it.each<[string, string | null]>([
    ["2026-01-05T09:07", "2026-01-05T08:07:00.000Z"],
    ["2026-01-05T09:07:30", "2026-01-05T08:07:30.000Z"],
    ["2026-02-30T10:00", null],
    ["2026-03-29T02:30", null],
    ["2026-03-29T03:30", "2026-03-29T01:30:00.000Z"],
    ["2026-01-05T24:00", null],
    ["2026-01-05 09:07", null],
    ["", null],
  ])("%s", (text, expected) => {
    const t = parseLocal(text);
    expect(t === null ? null : new Date(t).toISOString()).toBe(expected);
  });

  it("formats back to the same text", () => {
    expect(formatLocal(parseLocal("2026-10-25T01:59:59")!)).toBe("2026-10-25T01:59:59");
  });
});

describe("presets", () => {
  it.each<[Preset, string]>([
    ["oneHour", "2026-06-10T09:30:15.250Z"],
    ["today", "2026-06-09T22:00:00.000Z"],
    ["sevenDays", "2026-06-03T10:30:15.250Z"],
    ["thirtyDays", "2026-05-11T10:30:15.250Z"],
  ])("%s", (preset, since) => {
    expect(new Date(presetSince(preset, NOW)).toISOString()).toBe(since);
  });

  it("sets the start, empties the end and applies up to now", () => {
    const draft = withPreset(draftOf({ since: "2026-01-01T00:00:00.000Z", before: "2026-02-01T00:00:00.000Z" }), "today", NOW);
    expect(draft).toMatchObject({ sinceText: "2026-06-10T00:00:00", beforeText: "", sinceEdited: true });
    expect(resolveDraft(draft, NOW)).toEqual({ range: { since: "2026-06-09T22:00:00.000Z", before: new Date(NOW).toISOString() } });
  });
});

describe("apply", () => {
  const opened = draftOf({ since: "2026-01-01T00:00:00.123Z", before: "2026-03-01T00:00:00.000Z" });
  it.each<[string, DateDraft, ReturnType<typeof resolveDraft>]>([
    ["an untouched start keeps its exact text", { ...opened, beforeText: "2026-02-01T12:00", beforeEdited: true }, { range: { since: "2026-01-01T00:00:00.123Z", before: "2026-02-01T11:00:00.000Z" } }],
    ["both untouched", opened, { range: { since: "2026-01-01T00:00:00.123Z", before: "2026-03-01T00:00:00.000Z" } }],
    ["a reversed range", { ...opened, sinceText: "2026-04-01T00:00", sinceEdited: true }, { error: "reversed" }],
    ["an invalid start", { ...opened, sinceText: "2026-02-30T10:00", sinceEdited: true }, { error: "invalid" }],
    ["an emptied start", { ...opened, sinceText: "", sinceEdited: true }, { range: { before: "2026-03-01T00:00:00.000Z" } }],
    ["no range at all", draftOf(undefined), { range: { before: new Date(NOW).toISOString() } }],
  ])("%s", (_, draft, expected) => {
    expect(resolveDraft(draft, NOW)).toEqual(expected);
  });

  it("opens with local texts of the active range", () => {
    expect(opened).toMatchObject({ sinceText: "2026-01-01T01:00:00", beforeText: "2026-03-01T01:00:00", sinceEdited: false, beforeEdited: false });
  });
});
