// The rewind handle, rail and banner in Chromium over the fake host's item
// model, with the page's clock fixed so that "now" is known.
import { describe, expect, it } from "vitest";
import { origin, useSession, type Session } from "./harness";

const ENTERED = { "tandrill.entry": '"local"', shortcut: '"CONTROL+SHIFT+V"' };
const NOW = Date.UTC(2026, 11, 27, 12, 0);
const DAY = 86_400_000;
const EARLIEST = NOW - 10 * DAY;
const iso = (t: number) => new Date(t).toISOString();

const copy = (id: string, createdAt: number) => ({ id, text: `text of ${id}`, contentType: "text", subType: null, createdAt: iso(createdAt), updatedAt: iso(createdAt), collectionId: null });

async function openWindow(s: Session, filter: object = {}) {
  await s.page.clock.setFixedTime(new Date(NOW));
  s.fake.script("items_get_filter_options", { value: { options: [], nextCursor: null } });
  s.fake.items.seed([copy("new", NOW - DAY), copy("mid", NOW - 6 * DAY), copy("old", EARLIEST)] as never);
  await s.page.goto(`${origin()}/fixtures/history.html?filter=${encodeURIComponent(JSON.stringify(filter))}`);
  await s.page.waitForFunction(() => document.querySelectorAll("[role=feed] article").length > 0);
  await s.page.waitForSelector('[data-rewind-handle-thumb]:not([aria-disabled])');
}

/** The range in the window's filter now. */
const lastRange = (s: Session) => s.page.evaluate(() => (window as unknown as { __filter: { range?: unknown } }).__filter.range ?? null);
const handle = (s: Session) => s.page.locator("[data-rewind-handle-thumb]");
const rail = (s: Session) => s.page.locator("[data-rewind-rail]");
const banner = (s: Session) => s.page.locator("[data-rewind-banner]");

async function dragHandleBy(s: Session, fraction: number) {
  const track = (await s.page.locator("[data-rewind-track]").boundingBox())!;
  const thumb = (await handle(s).boundingBox())!;
  const x = thumb.x + thumb.width / 2;
  const y = thumb.y + thumb.height / 2;
  await s.page.mouse.move(x, y);
  await s.page.mouse.down();
  await s.page.mouse.move(x - (track.width * fraction) / 2, y, { steps: 3 });
  await s.page.mouse.move(x - track.width * fraction, y, { steps: 3 });
  await s.page.mouse.up();
}

describe("rewind", () => {
  const s = useSession({ storage: ENTERED });

  it("a press and release without moving leaves no range", async () => {
    await openWindow(s.current);
    await dragHandleBy(s.current, 0);
    await s.current.page.waitForTimeout(150);
    expect(await lastRange(s.current)).toBeNull();
    expect(await rail(s.current).count()).toBe(0);
    expect(await banner(s.current).count()).toBe(0);
  });

  it("dragging halfway shows up to the middle of the domain, with the rail and banner; Jump to now clears them", async () => {
    await openWindow(s.current);
    await dragHandleBy(s.current, 0.5);
    await expect.poll(() => lastRange(s.current)).toEqual({ since: iso(EARLIEST), before: iso((EARLIEST + NOW) / 2) });
    expect(await rail(s.current).count()).toBe(1);
    await expect.poll(() => s.current.page.$$eval("[role=feed] article", (els) => els.map((e) => e.getAttribute("data-item-id")))).toEqual(["mid", "old"]);
    expect(await banner(s.current).textContent()).toContain("Dec 17");
    await banner(s.current).getByRole("button", { name: "Jump to now" }).click();
    await expect.poll(() => lastRange(s.current)).toBeNull();
    await expect.poll(() => s.current.page.$$eval("[role=feed] article", (els) => els.length)).toBe(3);
    expect(await rail(s.current).count()).toBe(0);
    expect(await banner(s.current).count()).toBe(0);
  });

  it.each([
    ["Home ends the range at the oldest copy", ["Home"], { since: iso(EARLIEST), before: iso(EARLIEST) }],
    ["PageDown goes back a day", ["PageDown"], { since: iso(EARLIEST), before: iso(NOW - DAY) }],
    ["ArrowLeft twice and ArrowRight once: back one hour", ["ArrowLeft", "ArrowLeft", "ArrowRight"], { since: iso(EARLIEST), before: iso(NOW - 3_600_000) }],
    ["Shift+ArrowLeft goes back a day", ["Shift+ArrowLeft"], { since: iso(EARLIEST), before: iso(NOW - DAY) }],
    ["End after Home is now", ["Home", "End"], { since: iso(EARLIEST), before: iso(NOW) }],
  ])("keys commit at once: %s", async (_n, keys, want) => {
    await openWindow(s.current);
    await handle(s.current).focus();
    for (const key of keys) await s.current.page.keyboard.press(key);
    await expect.poll(() => lastRange(s.current)).toEqual(want);
  });

  it("a range from elsewhere starting before the oldest copy widens the domain; removing it returns to idle", async () => {
    await openWindow(s.current);
    const since = EARLIEST - 10 * DAY;
    await s.current.page.evaluate((range) => (window as unknown as { __setFilter(f: object): void }).__setFilter({ range }), { since: iso(since), before: iso(NOW - 5 * DAY) });
    await rail(s.current).waitFor();
    // The widened domain runs from 20 days back to now: the start sits at the top, the end a quarter down.
    const at = (end: string) => s.current.page.$eval(`[data-rewind-thumb="${end}"]`, (e) => (e as HTMLElement).style.top);
    expect(await at("secondary")).toBe("100%");
    expect(await at("primary")).toBe("25%");
    await s.current.page.evaluate(() => (window as unknown as { __setFilter(f: object): void }).__setFilter({}));
    await expect.poll(() => rail(s.current).count()).toBe(0);
  });

  it("Escape during a thumb drag restores the committed range", async () => {
    await openWindow(s.current);
    await handle(s.current).focus();
    await s.current.page.keyboard.press("PageDown");
    await expect.poll(() => lastRange(s.current)).toEqual({ since: iso(EARLIEST), before: iso(NOW - DAY) });
    const thumb = s.current.page.locator('[data-rewind-thumb="primary"]');
    const box = (await thumb.boundingBox())!;
    await s.current.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await s.current.page.mouse.down();
    const committed = await thumb.getAttribute("aria-valuenow");
    await s.current.page.mouse.move(box.x + box.width / 2, box.y + 80, { steps: 4 });
    expect(await thumb.getAttribute("aria-valuenow")).not.toBe(committed);
    await s.current.page.keyboard.press("Escape");
    await s.current.page.mouse.up();
    await s.current.page.waitForTimeout(150);
    expect(await lastRange(s.current)).toEqual({ since: iso(EARLIEST), before: iso(NOW - DAY) });
    expect(await thumb.getAttribute("aria-valuenow")).toBe(String(Math.round((1 - DAY / (NOW - EARLIEST)) * 1000) / 10));
  });

  const openDateView = async (s: Session) => {
    await s.page.locator("[data-filter-button]").click();
    await s.page.locator("[data-menu-row=date]").click();
  };

  it("the date view's Apply starting before the oldest copy widens the domain", async () => {
    const { page } = s.current;
    await openWindow(s.current);
    await openDateView(s.current);
    await page.locator("[data-date-field=since]").fill("2026-11-27T12:00:00");
    await page.locator("[data-date-field=before]").fill("2026-12-22T12:00:00");
    await page.getByRole("button", { name: "Apply" }).click();
    await expect.poll(() => lastRange(s.current)).toEqual({ since: "2026-11-27T12:00:00.000Z", before: "2026-12-22T12:00:00.000Z" });
    await rail(s.current).waitFor();
    // The domain now starts 30 days back: the start at the top, the end a sixth down.
    const at = (end: string) => page.$eval(`[data-rewind-thumb="${end}"]`, (e) => parseFloat((e as HTMLElement).style.top));
    expect(await at("secondary")).toBeCloseTo(100, 3);
    expect(await at("primary")).toBeCloseTo(100 / 6, 3);
  });

  it("Use timeline opens the whole domain on the rail and focuses its first thumb without writing the filter", async () => {
    const { page } = s.current;
    await openWindow(s.current);
    await openDateView(s.current);
    await page.getByRole("button", { name: "Use timeline" }).click();
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("data-rewind-thumb"))).toBe("secondary");
    expect(await lastRange(s.current)).toBeNull();
    await page.keyboard.press("ArrowDown");
    await expect.poll(() => lastRange(s.current)).toEqual({ since: iso(EARLIEST), before: iso(NOW) });
  });

  it("the search field is disabled during a sideways drag and has focus after it", async () => {
    const { page } = s.current;
    await openWindow(s.current);
    const track = (await page.locator("[data-rewind-track]").boundingBox())!;
    const thumb = (await handle(s.current).boundingBox())!;
    const y = thumb.y + thumb.height / 2;
    await page.mouse.move(thumb.x + thumb.width / 2, y);
    await page.mouse.down();
    await page.mouse.move(thumb.x - track.width / 3, y, { steps: 4 });
    expect(await page.locator("[data-history-search]").isDisabled()).toBe(true);
    await page.mouse.up();
    await expect.poll(() => page.evaluate(() => document.activeElement?.hasAttribute("data-history-search"))).toBe(true);
    expect(await page.locator("[data-history-search]").isDisabled()).toBe(false);
  });
});
