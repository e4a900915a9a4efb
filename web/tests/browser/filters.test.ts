// The history header over the fake host: the search field, the filter
// picker with its facet lists and date view, the chips and the card badges.
import { describe, expect, it } from "vitest";
import { freshDesktop, type FreshDesktop } from "../fake-host/core";
import { numberedItems } from "../fake-host/items";
import { origin, useSession, type Session } from "./harness";

const ENTERED = { "tandrill.entry": '"local"', shortcut: '"CONTROL+SHIFT+V"' };
const INBOX = { collection: { id: "default" } };

type PageCall = { request: Record<string, unknown>; filter: Record<string, unknown> };
const pageCalls = (s: Session) => s.fake.callsOf("items_get_page").map((c) => c.args as PageCall);
const optionCalls = (s: Session) => s.fake.callsOf("items_get_filter_options").map((c) => (c.args as { request: Record<string, unknown> }).request);
const shownIds = (s: Session) => s.page.$$eval("[role=feed] article", (els) => els.map((e) => e.getAttribute("data-item-id")));
const field = (s: Session) => s.page.locator("[data-history-search]");
const fieldState = (s: Session) =>
  s.page.evaluate(() => {
    const el = document.querySelector<HTMLInputElement>("[data-history-search]")!;
    return { value: el.value, focused: document.activeElement === el };
  });

async function openWindow(s: Session, options: { filter?: object; ai?: boolean } = {}) {
  const q = new URLSearchParams();
  if (options.filter) q.set("filter", JSON.stringify(options.filter));
  if (options.ai) q.set("ai", "1");
  await s.page.goto(`${origin()}/fixtures/history.html?${q}`);
  await s.page.waitForSelector("[data-history-search]");
}

const tagOption = (i: number) => ({ id: `t${String(i).padStart(2, "0")}`, label: `t${String(i).padStart(2, "0")}`, count: 1, iconPng: null });
const tags = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => tagOption(from + i));

describe("search field", () => {
  const s = useSession({ storage: ENTERED });

  it("sends one ranked page request per keystroke, without waiting", async () => {
    s.current.fake.items.seed(numberedItems(5));
    await openWindow(s.current, { filter: INBOX });
    await expect.poll(() => shownIds(s.current)).toHaveLength(5);
    await field(s.current).focus();
    await s.current.page.keyboard.type("cop");
    await expect.poll(() => pageCalls(s.current).filter((c) => c.request.rankedSearch).map((c) => c.filter.search)).toEqual(["c", "co", "cop"]);
  });

  it("under an input method searches only when composition ends", async () => {
    const { page } = s.current;
    s.current.fake.items.seed(numberedItems(5));
    await openWindow(s.current, { filter: INBOX });
    await expect.poll(() => shownIds(s.current)).toHaveLength(5);
    await field(s.current).focus();
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Input.imeSetComposition", { text: "co", selectionStart: 2, selectionEnd: 2 });
    await expect.poll(async () => (await fieldState(s.current)).value).toBe("co");
    await cdp.send("Input.imeSetComposition", { text: "cop", selectionStart: 3, selectionEnd: 3 });
    await expect.poll(async () => (await fieldState(s.current)).value).toBe("cop");
    await page.waitForTimeout(100);
    expect(pageCalls(s.current).filter((c) => c.filter.search !== undefined)).toEqual([]);
    await cdp.send("Input.insertText", { text: "copy 3" });
    await expect.poll(() => pageCalls(s.current).map((c) => c.filter.search).filter(Boolean)).toEqual(["copy 3"]);
    await expect.poll(() => shownIds(s.current)).toEqual(["c3"]);
  });

  it("Escape clears the search, brings everything back and leaves the field", async () => {
    s.current.fake.items.seed(numberedItems(5));
    await openWindow(s.current, { filter: INBOX });
    await field(s.current).fill("copy 2");
    await expect.poll(() => shownIds(s.current)).toEqual(["c2"]);
    await field(s.current).press("Escape");
    await expect.poll(() => fieldState(s.current)).toEqual({ value: "", focused: false });
    await expect.poll(() => shownIds(s.current)).toHaveLength(5);
  });

  it("while a search runs, the empty state holds 300 ms before the loading indicator", async () => {
    const { page, fake } = s.current;
    fake.items.seed(numberedItems(5));
    await page.clock.install();
    await openWindow(s.current, { filter: INBOX });
    await field(s.current).fill("zz");
    await page.waitForSelector("[data-empty-state=search]");
    await page.clock.pauseAt(Date.now() + 60_000);
    fake.script("items_get_page", { hold: true });
    await page.keyboard.press("z");
    await expect.poll(() => fake.heldCommands()).toContain("items_get_page");
    await page.clock.runFor(299);
    expect(await page.locator("[data-empty-state=search]").count()).toBe(1);
    await page.clock.runFor(1);
    await expect.poll(() => page.locator('[role=status] [aria-label="Loading"]').count()).toBe(1);
    expect(await page.locator("[data-empty-state=search]").count()).toBe(0);
  });

  it("a card's type badge toggles the type filter without picking the card", async () => {
    s.current.fake.items.seed(numberedItems(3));
    s.current.fake.script("select_clipboard_item", { value: { fidelity: "plain", missingTypes: [] } });
    await openWindow(s.current, { filter: INBOX });
    await expect.poll(() => shownIds(s.current)).toHaveLength(3);
    await s.current.page.locator('[data-item-id="c1"] [data-badge="type"]').click();
    await expect.poll(() => pageCalls(s.current).at(-1)?.filter).toEqual({ ...INBOX, types: ["text"] });
    await expect.poll(() => s.current.page.locator("[data-chip=type]").count()).toBe(1);
    expect(s.current.fake.callsOf("select_clipboard_item")).toEqual([]);
  });

  // One frame after focus the field is already 16rem wide only when the user prefers reduced motion.
  it.each([
    ["reduce", true],
    ["no-preference", false],
  ] as const)("grows the field on focus (reduced motion %s: at once %s)", async (reducedMotion, atOnce) => {
    const { page } = s.current;
    await page.emulateMedia({ reducedMotion });
    await page.clock.install();
    await openWindow(s.current, { filter: INBOX });
    const width = () => page.$eval("[data-history-search]", (el) => el.closest("label")!.getBoundingClientRect().width);
    const rem = await page.evaluate(() => parseFloat(getComputedStyle(document.documentElement).fontSize));
    await page.clock.pauseAt(Date.now() + 60_000);
    expect(await width()).toBe(12 * rem);
    await field(s.current).focus();
    await page.clock.runFor(20);
    const early = await width();
    expect(early).toBeGreaterThan(12 * rem);
    expect(early === 16 * rem).toBe(atOnce);
    await page.clock.runFor(2_000);
    expect(await width()).toBe(16 * rem);
  });
});

describe("filter picker", () => {
  const facets: { fail: boolean } = { fail: false };
  const preset = (): FreshDesktop => {
    const d = freshDesktop();
    d.scripts.items_get_filter_options = (args) => {
      const request = args.request as { dimension: string; cursor?: string; selected?: string[] };
      if (facets.fail) return { error: { kind: "string", message: "facets failed", status: 500 } };
      if (request.selected) return { value: { options: [], selected: [{ id: "app:org.editor", label: "Editor", count: 2, iconPng: null }], nextCursor: null, totalOptions: 1 } };
      // A type the window does not know is left out of the types view.
      if (request.dimension === "types")
        return { value: { options: [{ id: "image", label: "image", count: 3, iconPng: null }, { id: "video", label: "video", count: 4, iconPng: null }], selected: [], nextCursor: null, totalOptions: 2 } };
      if (request.dimension !== "tags") return { value: { options: [], selected: [], nextCursor: null, totalOptions: 0 } };
      // The second page repeats the first page's last tag: options merge by id.
      return request.cursor === "k1"
        ? { value: { options: tags(49, 55), selected: [], nextCursor: null, totalOptions: 55 } }
        : { value: { options: tags(0, 50), selected: [], nextCursor: "k1", totalOptions: 55 } };
    };
    return d;
  };
  const s = useSession({ storage: ENTERED, preset });
  const openView = async (row: string) => {
    await s.current.page.locator("[data-filter-button]").click();
    await s.current.page.locator(`[data-menu-row=${row}]`).click();
  };
  const optionIds = () => s.current.page.$$eval("[data-option]", (els) => els.map((e) => e.getAttribute("data-option")));

  it("pages the tags by cursor when the list reaches its end and merges by id", async () => {
    facets.fail = false;
    await openWindow(s.current, { filter: INBOX });
    await openView("tags");
    await expect.poll(optionIds).toHaveLength(50);
    expect(optionCalls(s.current).filter((r) => r.dimension === "tags").at(-1)).toEqual({ dimension: "tags", collection: "default" });
    await s.current.page.$eval("[data-option-list]", (el) => (el.scrollTop = el.scrollHeight));
    await expect.poll(optionIds).toEqual(tags(0, 55).map((t) => t.id));
    expect(optionCalls(s.current).filter((r) => r.cursor === "k1")).toHaveLength(1);
  });

  it("a sideways drag of the rewind handle closes the picker, and the picker stays shut while it runs", async () => {
    facets.fail = false;
    const { page, fake } = s.current;
    fake.items.seed(numberedItems(3));
    await openWindow(s.current, { filter: INBOX });
    await page.waitForSelector("[data-rewind-handle-thumb]:not([aria-disabled])");
    await page.locator("[data-filter-button]").click();
    await expect.poll(() => page.locator("[data-filter-picker]").count()).toBe(1);
    const track = (await page.locator("[data-rewind-track]").boundingBox())!;
    const thumb = (await page.locator("[data-rewind-handle-thumb]").boundingBox())!;
    const y = thumb.y + thumb.height / 2;
    await page.mouse.move(thumb.x + thumb.width / 2, y);
    await page.mouse.down();
    await page.mouse.move(thumb.x - track.width / 3, y, { steps: 4 });
    await expect.poll(() => page.locator("[data-filter-picker]").count()).toBe(0);
    // Opened from the keyboard in the middle of the drag, it gives way again.
    await page.locator("[data-filter-button]").focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator("[data-filter-button]").getAttribute("aria-expanded")).toBe("false");
    expect(await page.locator("[data-filter-picker]").count()).toBe(0);
    await page.mouse.up();
    await page.locator("[data-filter-button]").click();
    await expect.poll(() => page.locator("[data-filter-picker]").count()).toBe(1);
  });

  it("the picker search shows at once and queries 100 ms after the last keystroke", async () => {
    facets.fail = false;
    const { page } = s.current;
    await page.clock.install();
    await openWindow(s.current, { filter: INBOX });
    await openView("tags");
    await expect.poll(optionIds).toHaveLength(50);
    await page.clock.pauseAt(Date.now() + 60_000);
    const searched = () => optionCalls(s.current).filter((r) => r.search !== undefined);
    await page.keyboard.type("t0");
    expect(await page.locator("[data-picker-view=tags] input").inputValue()).toBe("t0");
    await page.clock.runFor(99);
    expect(searched()).toEqual([]);
    await page.clock.runFor(1);
    await expect.poll(searched).toEqual([{ dimension: "tags", collection: "default", search: "t0" }]);
  });

  it("the menu marks the rows that have chips and shows each row's value", async () => {
    const { page, fake } = s.current;
    const menuRows = () =>
      page.$$eval("[data-menu-row]", (els) => els.map((e) => [e.getAttribute("data-menu-row"), e.hasAttribute("data-active"), e.lastElementChild?.textContent]));
    // Each row: whether the facets answer, and the rows expected [view, active, value].
    const cases: [boolean, (string | boolean | undefined)[][]][] = [
      [false, [["tags", true, "55"], ["date", true, "range"], ["sources", false, "0"], ["types", false, "2"], ["collections", false, "2"]]],
      [true, [["tags", true, "—"], ["date", true, "range"], ["sources", false, "—"], ["types", false, "—"], ["collections", false, "2"]]],
    ];
    for (const [fail, expected] of cases) {
      facets.fail = fail;
      fake.items.collections = [{ id: "work", name: "Work" } as never];
      await openWindow(s.current, { filter: { ...INBOX, tags: ["t01"], range: { since: "2026-01-01T10:00:00.000Z", before: "2026-01-02T10:00:00.000Z" } } });
      await page.locator("[data-filter-button]").click();
      const range = await page.locator("[data-chip=range]").textContent();
      const withRange = expected.map((row) => (row[2] === "range" ? [row[0], row[1], range] : row));
      await expect.poll(menuRows).toEqual(withRange);
    }
    facets.fail = false;
  });

  it("fetches the menu's counts only while the menu is open, and again on a touch while it is", async () => {
    facets.fail = false;
    const { page, fake } = s.current;
    fake.items.seed(numberedItems(2));
    await openWindow(s.current, { filter: INBOX });
    await expect.poll(() => shownIds(s.current)).toHaveLength(2);
    const perDimension = () => optionCalls(s.current).map((r) => r.dimension as string).sort();
    expect(perDimension()).toEqual([]);
    await page.locator("[data-filter-button]").click();
    await expect.poll(perDimension).toEqual(["sources", "tags", "types"]);
    await fake.emit("items_changed", { kind: "touch", itemIds: ["c1"] });
    await expect.poll(perDimension).toEqual(["sources", "sources", "tags", "tags", "types", "types"]);
    await page.locator("[data-filter-button]").click();
    expect(await page.locator("[data-filter-picker]").count()).toBe(0);
    const pages = pageCalls(s.current).length;
    await fake.emit("items_changed", { kind: "touch", itemIds: ["c1"] });
    // The feed answers the change; the closed menu asks nothing.
    await expect.poll(() => pageCalls(s.current).length).toBeGreaterThan(pages);
    expect(perDimension()).toHaveLength(6);
  });

  it("the types view lists the known types with their counts and focuses the first", async () => {
    facets.fail = false;
    const { page } = s.current;
    await openWindow(s.current, { filter: { ...INBOX, types: ["code"] } });
    await openView("types");
    const rows = () =>
      page.$$eval("[data-picker-view=types] [data-option]", (els) => els.map((e) => [e.getAttribute("data-option"), e.textContent, e.getAttribute("aria-checked")]));
    await expect
      .poll(rows)
      .toEqual([
        ["text", "Text0", "false"],
        ["code", "Code0", "true"],
        ["image", "Image3", "false"],
        ["link", "Link0", "false"],
        ["files", "Files0", "false"],
        ["rich_content", "Rich content0", "false"],
      ]);
    expect(await page.evaluate(() => document.activeElement?.getAttribute("data-option"))).toBe("text");
  });

  it("with twenty tags selected disables only the unselected options", async () => {
    facets.fail = false;
    await openWindow(s.current, { filter: { ...INBOX, tags: tags(0, 20).map((t) => t.id) } });
    await openView("tags");
    await expect.poll(optionIds).toHaveLength(50);
    const disabled = await s.current.page.$$eval("[data-option]", (els) =>
      els.map((e) => [e.getAttribute("data-option"), (e as HTMLButtonElement).disabled, e.getAttribute("aria-checked")]),
    );
    expect(disabled).toEqual(tags(0, 50).map((t, i) => [t.id, i >= 20, String(i < 20)]));
  });

  it("shows a facet failure once and does not retry", async () => {
    facets.fail = true;
    await openWindow(s.current, { filter: INBOX });
    await openView("tags");
    await expect.poll(() => s.current.page.locator("[data-picker-view=tags] [role=status]").textContent()).toBe("Counts unavailable");
    await s.current.page.waitForTimeout(300);
    // The menu's count and the view share the first page: one request, and no retry.
    expect(optionCalls(s.current).filter((r) => r.dimension === "tags" && !r.selected)).toHaveLength(1);
  });

  it("labels source chips from the selected query", async () => {
    facets.fail = false;
    await openWindow(s.current, { filter: { ...INBOX, sources: [{ kind: "app", id: "org.editor" }, { kind: "origin", id: "web" }] } });
    await expect.poll(() => s.current.page.$$eval("[data-chip=source]", (els) => els.map((e) => e.textContent))).toEqual(["Editor", "origin:web"]);
    expect(optionCalls(s.current).find((r) => r.selected)).toEqual({ dimension: "sources", collection: "default", selected: ["app:org.editor", "origin:web"] });
  });

  it("Escape in the open picker clears the search and every filter but the scope, and focuses the button", async () => {
    facets.fail = false;
    const { page } = s.current;
    await openWindow(s.current, { filter: { ...INBOX, search: "copy", tags: ["t01"], types: ["text"] } });
    await openView("tags");
    await page.locator("[data-picker-view=tags] input").fill("t0");
    await page.keyboard.press("Escape");
    await expect.poll(() => pageCalls(s.current).at(-1)?.filter).toEqual(INBOX);
    expect(await page.locator("[data-filter-picker]").count()).toBe(0);
    expect(await fieldState(s.current)).toEqual({ value: "", focused: false });
    expect(await page.evaluate(() => document.activeElement?.hasAttribute("data-filter-button"))).toBe(true);
  });

  it("the date view's Apply sets the range and closes", async () => {
    facets.fail = false;
    const { page } = s.current;
    await openWindow(s.current, { filter: INBOX });
    await openView("date");
    await page.locator("[data-date-field=since]").fill("2026-01-01T10:00:00");
    await page.locator("[data-date-field=before]").fill("2026-01-02T10:00:00");
    await page.getByRole("button", { name: "Apply" }).click();
    await expect
      .poll(() => pageCalls(s.current).at(-1)?.filter)
      .toEqual({ ...INBOX, range: { since: "2026-01-01T10:00:00.000Z", before: "2026-01-02T10:00:00.000Z" } });
    expect(await page.locator("[data-filter-picker]").count()).toBe(0);
    expect(await page.locator("[data-chip=range]").count()).toBe(1);
  });

  it("a reversed range keeps Apply disabled with its message", async () => {
    facets.fail = false;
    const { page } = s.current;
    await openWindow(s.current, { filter: INBOX });
    await openView("date");
    await page.locator("[data-date-field=since]").fill("2026-01-03T10:00:00");
    await page.locator("[data-date-field=before]").fill("2026-01-02T10:00:00");
    await expect.poll(() => page.locator("[data-picker-view=date] [role=alert]").textContent()).toBe("The start must come before the end.");
    expect(await page.getByRole("button", { name: "Apply" }).isDisabled()).toBe(true);
  });

  it("counts the chips below the chip area and recounts when the window grows", async () => {
    facets.fail = false;
    const { page } = s.current;
    await page.setViewportSize({ width: 420, height: 700 });
    await openWindow(s.current, { filter: { ...INBOX, tags: tags(0, 20).map((t) => `${t.id} with a longer name`) } });
    const hidden = () => page.evaluate(() => document.querySelector("[data-hidden-chips]")?.textContent ?? null);
    const expected = () =>
      page.$$eval("[data-chip]", (chips) => {
        const area = chips[0]!.parentElement!;
        const top = area.getBoundingClientRect().top;
        return chips.filter((c) => c.getBoundingClientRect().top - top >= area.clientHeight - 1).length;
      });
    const narrow = await expected();
    expect(narrow).toBeGreaterThan(0);
    await expect.poll(hidden).toBe(`+${narrow}`);
    await page.setViewportSize({ width: 1600, height: 700 });
    await expect.poll(expected).toBeLessThan(narrow);
    const wide = await expected();
    await expect.poll(hidden).toBe(wide === 0 ? null : `+${wide}`);
  });

  it("picking two collections shows one chip for both, and Clear all drops them with the rest", async () => {
    facets.fail = false;
    const { page, fake } = s.current;
    fake.items.collections = [{ id: "work", name: "Work" } as never];
    await openWindow(s.current, { filter: { ...INBOX, types: ["text"] } });
    await openView("collections");
    await page.locator("[data-picker-view=collections] button", { hasText: "Work" }).click();
    await expect.poll(() => pageCalls(s.current).at(-1)?.filter).toEqual({ collections: [{ id: "default" }, { id: "work" }], types: ["text"] });
    await page.locator("[data-filter-button]").click();
    await expect.poll(() => page.$$eval("[data-chip]", (els) => els.map((e) => [e.getAttribute("data-chip"), e.textContent]))).toEqual([
      ["collection", "2 collections"],
      ["type", "Text"],
    ]);
    await page.locator("[data-clear-all]").click();
    await expect.poll(() => pageCalls(s.current).at(-1)?.filter).toEqual({});
    expect(await fieldState(s.current)).toEqual({ value: "", focused: true });
  });
});
