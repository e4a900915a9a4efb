// Assisted search in the history window, with the fixture's scripted AI client.
import { describe, expect, it } from "vitest";
import { origin, useSession, type Session } from "./harness";

const ENTERED = { "tandrill.entry": '"local"', shortcut: '"CONTROL+SHIFT+V"' };
const INBOX = { collection: { id: "default" } };

type PageCall = { request: Record<string, unknown>; filter: Record<string, unknown> };
const pageCalls = (s: Session) => s.fake.callsOf("items_get_page").map((c) => c.args as PageCall);
const plannedCalls = (s: Session) => pageCalls(s).filter((c) => c.request.limit === 16);
const shownIds = (s: Session) => s.page.$$eval("[role=feed] article", (els) => els.map((e) => e.getAttribute("data-item-id")));
const aiState = (s: Session) => s.page.evaluate(() => (window as unknown as { __ai: { calls: unknown[]; refreshes: number } }).__ai);
const answer = (s: Session, ...answers: unknown[]) =>
  s.page.evaluate((a) => ((window as unknown as { __ai: { answers: unknown[] } }).__ai.answers = a), answers);
const search = (s: Session, text: string) => s.page.locator("[data-history-search]").fill(text);
// A paused clock moves only when the test moves it, so the plan's timer must
// be set before it does: the plain search asked for the text shows the page
// has taken the query in.
async function searchSettled(s: Session, text: string) {
  const before = pageCalls(s).length;
  await search(s, text);
  await expect.poll(() => pageCalls(s).slice(before).some((c) => c.filter.search === text)).toBe(true);
}

async function openWindow(s: Session, clock = false) {
  if (clock) await s.page.clock.install({ time: new Date("2026-06-10T12:00:00Z") });
  await s.page.goto(`${origin()}/fixtures/history.html?ai=1&filter=${encodeURIComponent(JSON.stringify(INBOX))}`);
  await s.page.waitForSelector("[data-history-search]");
  // Installed clocks keep flowing; only a paused one lets the tests count milliseconds.
  if (clock) await s.page.clock.pauseAt(new Date("2026-06-10T12:00:30Z"));
}

const copy = (id: string, text: string, extra: Record<string, unknown> = {}) => ({ id, text, contentType: "text", subType: null, createdAt: "2026-06-10T08:00:00.000Z", ...extra });

describe("assisted search", () => {
  const s = useSession({ storage: ENTERED });

  it("queries the local plan beside the plain search and merges its copies after the ranked ones", async () => {
    const { fake } = s.current;
    fake.items.seed([
      copy("plain", "screenshot from yesterday invoice"),
      copy("shot", "invoice", { contentType: "image", createdAt: "2026-06-09T09:00:00.000Z" }),
      copy("old", "invoice", { contentType: "image", createdAt: "2026-06-01T09:00:00.000Z" }),
    ]);
    await openWindow(s.current, true);
    await answer(s.current, { terms: "", type: null, day: null });
    await search(s.current, "screenshot from yesterday invoice");
    await expect.poll(() => plannedCalls(s.current).map((c) => [c.request, c.filter])).toContainEqual([
      { limit: 16, rankedSearch: true },
      // A search runs over every collection: the Inbox scope is set aside while it lasts.
      { search: "invoice", types: ["image"], range: { since: "2026-06-09T00:00:00.000Z", before: "2026-06-09T23:59:59.999Z" } },
    ]);
    await expect.poll(() => shownIds(s.current)).toEqual(["plain", "shot"]);
  });

  it("asks an AI plan 400 ms after the query settles and reuses it within a minute", async () => {
    const { page } = s.current;
    s.current.fake.items.seed([copy("a", "tax notes"), copy("b", "grocery list")]);
    await openWindow(s.current, true);
    await answer(s.current, { terms: "tax", type: null, day: null });
    await searchSettled(s.current, "notes about taxes");
    await page.clock.runFor(399);
    expect((await aiState(s.current)).calls).toEqual([]);
    await page.clock.runFor(1);
    await expect.poll(async () => (await aiState(s.current)).calls).toEqual([{ text: "notes about taxes" }]);
    // The feed lays out its rows on animation frames, which a paused clock holds back.
    await page.clock.resume();
    await expect.poll(() => plannedCalls(s.current).map((c) => c.filter.search)).toContain("tax");
    // The list lays out its rows on an animation frame, which the paused clock holds back.
    await expect
      .poll(async () => {
        await page.clock.runFor(16);
        return shownIds(s.current);
      })
      .toEqual(["a"]);

    await search(s.current, "");
    await search(s.current, "notes about taxes");
    await page.clock.runFor(30_000);
    await expect.poll(() => plannedCalls(s.current).filter((c) => c.filter.search === "tax").length).toBe(2);
    expect((await aiState(s.current)).calls).toHaveLength(1);
    await expect.poll(() => shownIds(s.current)).toEqual(["a"]);
  });

  it.each([
    [429, 0],
    [503, 0],
    [403, 1],
  ])("after a %i answer", async (status, refreshes) => {
    const { page } = s.current;
    s.current.fake.items.seed([copy("a", "tax notes")]);
    await openWindow(s.current, true);
    await answer(s.current, { status });
    await searchSettled(s.current, "first long query");
    await page.clock.runFor(400);
    await expect.poll(async () => (await aiState(s.current)).calls).toHaveLength(1);
    await expect.poll(async () => (await aiState(s.current)).refreshes).toBe(refreshes);
    await searchSettled(s.current, "second long query");
    await page.clock.runFor(1000);
    const paused = status !== 403;
    await expect.poll(async () => (await aiState(s.current)).calls).toHaveLength(paused ? 1 : 2);
    if (!paused) return;
    await page.clock.runFor(60_000);
    await searchSettled(s.current, "third long query");
    await page.clock.runFor(400);
    await expect.poll(async () => (await aiState(s.current)).calls).toHaveLength(2);
  });

  it("after a change deleted copies leave at once and the planned queries run again", async () => {
    const { fake } = s.current;
    fake.items.seed([copy("s1", "invoice", { contentType: "image" }), copy("s2", "invoice", { contentType: "image" }), copy("t", "other")]);
    await openWindow(s.current);
    await search(s.current, "screenshot with invoice");
    await expect.poll(() => shownIds(s.current)).toEqual(["s1", "s2"]);
    const before = plannedCalls(s.current).length;
    fake.script("items_get_page", { hold: true });
    await fake.emit("items_changed", { kind: "delete", itemIds: ["s1"] });
    await expect.poll(() => shownIds(s.current)).toEqual(["s2"]);
    await expect.poll(() => fake.heldCommands().length).toBeGreaterThan(0);
    fake.script("items_get_page", fake.items.scripts().items_get_page!);
    for (const _ of fake.heldCommands()) fake.release("items_get_page", { value: { items: [], nextCursor: null } });
    await expect.poll(() => plannedCalls(s.current).length).toBeGreaterThan(before);
  });

  it("asks nothing while offline", async () => {
    const { page } = s.current;
    await openWindow(s.current, true);
    await page.context().setOffline(true);
    await search(s.current, "notes about taxes");
    await page.clock.runFor(2000);
    expect((await aiState(s.current)).calls).toEqual([]);
    await page.context().setOffline(false);
  });

  it("never shows the planned copies of an older query", async () => {
    const { page, fake } = s.current;
    fake.items.seed([copy("img", "cat picture", { contentType: "image" }), copy("txt", "dog notes")]);
    // The planned query of the first search is held until the second search is shown.
    fake.script("items_get_page", (args) => ((args.request as { limit?: number }).limit === 16 && (args.filter as { types?: string[] }).types ? { hold: true } : fake.items.scripts().items_get_page!(args)));
    await openWindow(s.current);
    await search(s.current, "image with cat");
    await expect.poll(() => fake.heldCommands()).toContain("items_get_page");
    await search(s.current, "dog");
    await expect.poll(() => shownIds(s.current)).toEqual(["txt"]);
    fake.release("items_get_page", { value: { items: [copy("img", "cat picture", { contentType: "image" })], nextCursor: null } });
    await page.waitForTimeout(200);
    expect(await shownIds(s.current)).toEqual(["txt"]);
  });
});
