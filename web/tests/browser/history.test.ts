// The history window over the fake host's item model: paging, order, change
// handling, the empty states, the banner, drops, manual creation and the
// update notice.
import { describe, expect, it } from "vitest";
import { freshDesktop, LINUX_X11_REPORT, type FreshDesktop } from "../fake-host/core";
import { numberedItems } from "../fake-host/items";
import { origin, pauseClock, useSession, type Session } from "./harness";

const ENTERED = { "tandrill.entry": '"local"', shortcut: '"CONTROL+SHIFT+V"' };
const INBOX = { collection: { id: "default" } };

async function openWindow(s: Session, options: { filter?: object; update?: string } = {}) {
  const q = new URLSearchParams();
  if (options.filter) q.set("filter", JSON.stringify(options.filter));
  if (options.update) q.set("update", options.update);
  await s.page.goto(`${origin()}/fixtures/history.html?${q}`);
  await s.page.waitForSelector('[data-route="history"]', { state: "attached" });
}

const pageCalls = (s: Session) => s.fake.callsOf("items_get_page").map((c) => c.args as { request: Record<string, unknown>; filter: unknown });
const shownIds = (s: Session) => s.page.$$eval("[role=feed] article", (els) => els.map((e) => e.getAttribute("data-item-id")));
const scrollToEnd = (s: Session) =>
  s.page.evaluate(() => {
    const el = document.querySelector<HTMLElement>("[data-virtuoso-scroller]")!;
    el.scrollTop = el.scrollHeight;
  });
const item = (id: string, text = id) => ({ id, text, contentType: "text", subType: null, createdAt: "2026-01-01T00:00:00.000Z" });

describe("paging", () => {
  const pages: Record<string, unknown>[] = [];
  const preset = (): FreshDesktop => {
    const d = freshDesktop();
    d.scripts.items_get_page = (_args, n) => ({ value: pages[n - 1] ?? { items: [] } });
    return d;
  };
  const s = useSession({ storage: ENTERED, preset });

  it.each([
    [
      "no cursor and three pages: page numbers, then nothing",
      [
        { items: numberedItems(16), pagesCount: 3 },
        { items: numberedItems(32).slice(16), pagesCount: 3 },
        { items: numberedItems(48).slice(32), pagesCount: 3 },
      ],
      [{}, { page: 2 }, { page: 3 }],
    ],
    [
      "a cursor on the first page",
      [{ items: numberedItems(16), nextCursor: "k1" }, { items: numberedItems(20).slice(16) }],
      [{}, { cursor: "k1" }],
    ],
  ])("%s", async (_name, answers, requests) => {
    pages.splice(0, pages.length, ...answers);
    await openWindow(s.current, { filter: {} });
    const all = answers.reduce((n, p) => n + (p.items as unknown[]).length, 0);
    await expect
      .poll(async () => {
        await scrollToEnd(s.current);
        return pageCalls(s.current).length;
      })
      .toBe(requests.length);
    await expect.poll(async () => (await s.current.page.$$("[role=feed] article[aria-setsize]")).length).toBeGreaterThan(0);
    await expect.poll(() => s.current.page.$eval("[role=feed] article", (e) => e.getAttribute("aria-setsize"))).toBe(String(all));
    // Everything is loaded: more scrolling asks for nothing.
    await scrollToEnd(s.current);
    await s.current.page.waitForTimeout(100);
    expect(pageCalls(s.current).map((c) => c.request)).toEqual(requests);
  });
});

describe("ranked search", () => {
  const answers: ((n: number, args: Record<string, unknown>) => Record<string, unknown>) = () => ({ items: [] });
  let answer = answers;
  const preset = (): FreshDesktop => {
    const d = freshDesktop();
    d.scripts.items_get_page = (args, n) => ({ value: answer(n, args) });
    return d;
  };
  const s = useSession({ storage: ENTERED, preset });

  it("one id on two ranked pages shows once", async () => {
    answer = (n) =>
      n === 1
        ? { items: [item("a"), item("b")], pagesCount: 2 }
        : { items: [item("b"), item("c")], pagesCount: 2 };
    await openWindow(s.current, { filter: { search: "copy" } });
    await expect
      .poll(async () => {
        await scrollToEnd(s.current);
        return shownIds(s.current);
      })
      .toEqual(["a", "b", "c"]);
    expect(pageCalls(s.current).map((c) => c.request)).toEqual([{ rankedSearch: true }, { page: 2, rankedSearch: true }]);
  });

  it("a later answer keeps the shown order; a new search text starts a new one", async () => {
    let order = ["a", "b", "c"];
    answer = () => ({ items: order.map((id) => item(id)), pagesCount: 1 });
    await openWindow(s.current, { filter: { search: "copy" } });
    await expect.poll(() => shownIds(s.current)).toEqual(["a", "b", "c"]);
    order = ["d", "c", "b", "a"];
    await s.current.fake.emit("items_changed", { kind: "upsert", itemIds: ["d"] });
    await expect.poll(() => shownIds(s.current)).toEqual(["a", "b", "c", "d"]);
    await s.current.page.evaluate(() => (window as unknown as { __setFilter(f: object): void }).__setFilter({ search: "cop" }));
    await expect.poll(() => shownIds(s.current)).toEqual(["d", "c", "b", "a"]);
  });
});

describe("a long history", () => {
  const s = useSession({ storage: ENTERED });

  it("keeps few cards in the page while scrolling page by page, and learns the set size at the end", async () => {
    await s.current.page.setViewportSize({ width: 360, height: 640 });
    s.current.fake.items.seed(numberedItems(1000));
    await openWindow(s.current);
    await s.current.page.waitForSelector("[role=feed] article");
    expect(await s.current.page.$eval("[role=feed] article", (e) => e.getAttribute("aria-setsize"))).toBe("-1");
    let most = 0;
    for (;;) {
      const calls = pageCalls(s.current).length;
      most = Math.max(most, (await s.current.page.$$("article")).length);
      const size = await s.current.page.$eval("[role=feed] article", (e) => e.getAttribute("aria-setsize"));
      if (size === "1000") break;
      await scrollToEnd(s.current);
      await expect.poll(() => pageCalls(s.current).length > calls || s.current.page.$eval("[role=feed] article", (e) => e.getAttribute("aria-setsize") === "1000")).toBe(true);
    }
    expect(pageCalls(s.current)).toHaveLength(Math.ceil(1000 / 16));
    expect(most).toBeLessThan(60);
    // 63 pages, each scrolled to and fetched: a loaded machine needs more than the default limit.
  }, 120_000);
});

describe("changes in the Inbox tab", () => {
  const s = useSession({ storage: ENTERED });

  it("a delete removes the card at once, then the loaded pages are fetched again", async () => {
    const { fake } = s.current;
    fake.items.seed(numberedItems(20));
    await openWindow(s.current);
    await expect.poll(() => shownIds(s.current).then((ids) => ids.includes("c1"))).toBe(true);
    const before = pageCalls(s.current).length;
    fake.script("items_get_page", { hold: true });
    await fake.emit("items_changed", { kind: "delete", itemIds: ["c1"] });
    await expect.poll(() => shownIds(s.current).then((ids) => ids.includes("c1"))).toBe(false);
    await expect.poll(() => fake.heldCommands().filter((c) => c === "items_get_page").length).toBeGreaterThan(0);
    expect(pageCalls(s.current).length).toBeGreaterThan(before);
    fake.release("items_get_page", { value: { items: numberedItems(20).filter((i) => i.id !== "c1").slice(0, 16), nextCursor: "16" } });
  });

  it("a touch of a loaded copy refetches its pages", async () => {
    const { fake } = s.current;
    fake.items.seed(numberedItems(5));
    await openWindow(s.current);
    await expect.poll(() => shownIds(s.current)).toHaveLength(5);
    const before = pageCalls(s.current).length;
    await fake.emit("items_changed", { kind: "touch", itemIds: ["c2"] });
    await expect.poll(() => pageCalls(s.current).length).toBe(before + 1);
  });

  it("thirty changes within two seconds cost at most three refresh bursts", async () => {
    const { fake, page } = s.current;
    fake.items.seed(numberedItems(5));
    await page.clock.install();
    await openWindow(s.current);
    await expect.poll(() => shownIds(s.current)).toHaveLength(5);
    // Paused, the page sees exactly 66 ms between changes however slowly each one reaches it.
    await pauseClock(page);
    const before = pageCalls(s.current).length;
    for (let i = 0; i < 30; i++) {
      await fake.emit("items_changed", { kind: "touch", itemIds: ["c1"] });
      await page.clock.runFor(66);
    }
    await page.clock.runFor(2000);
    await page.waitForTimeout(50);
    const bursts = pageCalls(s.current).length - before;
    expect(bursts).toBeGreaterThan(0);
    expect(bursts).toBeLessThanOrEqual(3);
  });
});

describe("a capture", () => {
  const preset = (): FreshDesktop => {
    const d = freshDesktop();
    d.scripts.items_create = { hold: true };
    return d;
  };
  const s = useSession({ storage: ENTERED, preset, files: true });
  const capture = { text: "fresh copy", image: null, richContent: null, captureId: null, localAssets: {}, files: null, sourceApp: null };

  it("shows its pending card at the top of the Inbox before the store answers, then the stored card", async () => {
    const { fake, page } = s.current;
    fake.items.seed(numberedItems(3));
    await page.goto(`${origin()}/index.html`);
    await expect.poll(() => shownIds(s.current)).toEqual(["c0", "c1", "c2"]);
    await expect.poll(() => fake.listenerCount("copyCreated")).toBe(1);
    await fake.emit("copyCreated", capture);
    await expect.poll(() => fake.heldCommands()).toContain("items_create");
    const created = fake.callsOf("items_create")[0]!.args.item as { id: string };
    await expect.poll(() => shownIds(s.current)).toEqual([created.id, "c0", "c1", "c2"]);
    const stored = { ...created, createdAt: new Date().toISOString() };
    fake.items.seed([stored as never]);
    fake.release("items_create", { value: stored });
    await fake.emit("items_changed", { kind: "upsert", itemIds: [created.id] });
    await expect.poll(() => pageCalls(s.current).some((c) => c !== undefined) && shownIds(s.current)).toEqual([created.id, "c0", "c1", "c2"]);
    await expect.poll(() => page.$eval(`[data-item-id="${created.id}"]`, (e) => e.closest("[data-feed-index]")?.getAttribute("data-feed-index"))).toBe("0");
  });

  it("shows no pending card in another collection's tab", async () => {
    const { fake, page } = s.current;
    fake.items.seed(numberedItems(2, () => ({ collectionId: "work" })));
    // A scope the collections list does not hold goes back to the Inbox.
    fake.items.collections = [{ id: "work", name: "Work", role: "owner" }];
    await openWindow(s.current, { filter: { collection: { id: "work" } } });
    await expect.poll(() => shownIds(s.current)).toEqual(["c0", "c1"]);
    await expect.poll(() => fake.listenerCount("copyCreated")).toBe(1);
    await fake.emit("copyCreated", capture);
    await expect.poll(() => fake.heldCommands()).toContain("items_create");
    await page.waitForTimeout(100);
    expect(await shownIds(s.current)).toEqual(["c0", "c1"]);
  });
});

describe("empty states", () => {
  const noCapture = (): FreshDesktop => {
    const d = freshDesktop();
    d.scripts.get_linux_support = { value: { ...LINUX_X11_REPORT, capture: { status: "unavailable" } } };
    return d;
  };

  describe.each([
    ["search only", { ...INBOX, search: "nothing" }, ["No search results", "Try a different search term."]],
    ["a tag", { ...INBOX, tags: ["work"] }, ["No items match 1 filter", "Clear All Filters"]],
    ["a tag and a search", { ...INBOX, tags: ["work"], search: "x" }, ["No items match 2 filters"]],
    ["none, with capture", INBOX, ["No items yet", "Copy anything or take a screenshot. It shows up here."]],
  ])("%s", (_name, filter, texts) => {
    const s = useSession({ storage: ENTERED });
    it("shows its texts", async () => {
      await openWindow(s.current, { filter });
      const state = s.current.page.locator("[data-empty-state]");
      for (const text of texts) await expect.poll(() => state.innerText()).toContain(text);
    });
  });

  describe("a host that cannot capture", () => {
    const s = useSession({ storage: ENTERED, preset: noCapture });
    it("shows the hints", async () => {
      await openWindow(s.current, { filter: INBOX });
      await s.current.page.waitForSelector("[data-empty-hints] li");
      expect(await s.current.page.locator("[data-mascot]").count()).toBe(0);
    });
  });

  describe("Clear All Filters", () => {
    const s = useSession({ storage: ENTERED });
    it("keeps the collection scope", async () => {
      s.current.fake.items.seed(numberedItems(2));
      await openWindow(s.current, { filter: { ...INBOX, tags: ["work"] } });
      await s.current.page.getByRole("button", { name: "Clear All Filters" }).click();
      await expect.poll(() => shownIds(s.current)).toEqual(["c0", "c1"]);
      expect(pageCalls(s.current).at(-1)!.filter).toEqual(INBOX);
    });
  });
});

describe("hidden arrivals", () => {
  const s = useSession({ storage: ENTERED });

  it("a copy that the tag hides shows the banner, and pressing it clears the tag but keeps the Inbox", async () => {
    const { fake, page } = s.current;
    fake.items.seed([{ ...item("tagged"), tags: ["work"] }]);
    await openWindow(s.current, { filter: { ...INBOX, tags: ["work"] } });
    await expect.poll(() => shownIds(s.current)).toEqual(["tagged"]);
    await expect.poll(() => fake.callsOf("items_count_hidden_arrivals").length).toBeGreaterThan(0);
    fake.items.add({ ...item("plain"), createdAt: "2026-02-01T00:00:00.000Z" });
    const banner = page.locator("[data-hidden-arrivals]");
    await expect.poll(() => banner.innerText().catch(() => "")).toContain("1 new item");
    await banner.click();
    await expect.poll(() => shownIds(s.current)).toEqual(["plain", "tagged"]);
    expect(pageCalls(s.current).at(-1)!.filter).toEqual(INBOX);
  });
});

describe("dropping content", () => {
  const s = useSession({ storage: ENTERED, files: true, preset: () => {
    const d = freshDesktop();
    return d;
  } });

  it("shows the overlay once over nested elements, saves two files and tells so", async () => {
    const { page, fake } = s.current;
    fake.items.seed(numberedItems(2));
    await openWindow(s.current);
    await page.waitForSelector("[role=feed] article");
    const overlayStates = await page.evaluate(() => {
      const target = document.querySelector("[data-drop-target]")!;
      const inner = document.querySelector("[role=feed] article")!;
      const data = new DataTransfer();
      data.items.add(new File(["x"], "a.txt", { type: "text/plain" }));
      const seen: boolean[] = [];
      const fire = (el: Element, type: string) => {
        el.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
      };
      const shown = () => !!document.querySelector("[data-drop-overlay]");
      // React may commit a drag event's update after the next frame on a
      // loaded machine: wait up to 60 frames for the state a step should
      // reach, and read the state in between after a few frames.
      const frames = (n: number) =>
        new Promise<void>((ok) => {
          const tick = () => (--n <= 0 ? ok() : requestAnimationFrame(tick));
          requestAnimationFrame(tick);
        });
      const reach = async (want: boolean) => {
        for (let i = 0; i < 60 && shown() !== want; i++) await frames(1);
        return shown();
      };
      return (async () => {
        fire(target, "dragenter");
        seen.push(await reach(true));
        fire(inner, "dragenter");
        fire(target, "dragleave");
        await frames(5);
        seen.push(shown());
        fire(inner, "dragleave");
        seen.push(await reach(false));
        return seen;
      })();
    });
    expect(overlayStates).toEqual([true, true, false]);

    await page.evaluate(() => {
      const data = new DataTransfer();
      data.items.add(new File(["alpha"], "a.txt", { type: "text/plain" }));
      data.items.add(new File(["beta"], "b.txt", { type: "text/plain" }));
      document.querySelector("[role=feed]")!.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
    });
    await expect.poll(() => page.getByText("Saved the dropped content").count(), { message: s.current.logs.join("\n") }).toBe(1);
    await expect.poll(() => fake.callsOf("items_create").length).toBe(1);
    const created = fake.callsOf("items_create")[0]!.args.item as { files: { name: string }[] };
    expect(created.files.map((f) => f.name)).toEqual(["a.txt", "b.txt"]);
  });

  it("refuses the window's own collection-move drag", async () => {
    const { page } = s.current;
    await openWindow(s.current);
    const accepted = await page.evaluate(() => {
      const data = new DataTransfer();
      data.setData("application/x-tandrill-collection-move", "c1");
      data.setData("text/plain", "c1");
      const event = new DragEvent("dragover", { dataTransfer: data, bubbles: true, cancelable: true });
      document.querySelector("[data-drop-target]")!.dispatchEvent(new DragEvent("dragenter", { dataTransfer: data, bubbles: true, cancelable: true }));
      document.querySelector("[data-drop-target]")!.dispatchEvent(event);
      return { prevented: event.defaultPrevented, overlay: !!document.querySelector("[data-drop-overlay]") };
    });
    expect(accepted).toEqual({ prevented: false, overlay: false });
  });
});

describe("keyboard", () => {
  const preset = (): FreshDesktop => {
    const d = freshDesktop();
    d.scripts.select_clipboard_item = { value: { missingTypes: [] } };
    d.scripts.hide_window = { value: null };
    return d;
  };
  const s = useSession({ storage: ENTERED, preset });

  it("Enter on a card picks it once, even held; nothing is picked while a selection is active", async () => {
    const { page, fake } = s.current;
    fake.items.seed(numberedItems(5));
    await openWindow(s.current);
    await page.locator('[data-item-id="c1"]').focus();
    await page.keyboard.down("Enter");
    await page.keyboard.down("Enter");
    await page.keyboard.down("Enter");
    await page.keyboard.up("Enter");
    await expect.poll(() => fake.callsOf("select_clipboard_item").length).toBe(1);
    expect(JSON.stringify(fake.callsOf("select_clipboard_item")[0]!.args)).toContain('"copy 1"');
    await page.locator('[data-item-id="c3"]').getByRole("checkbox").check();
    await page.waitForSelector("[data-selection-bar]");
    await page.locator('[data-item-id="c1"]').focus();
    await page.keyboard.press("Enter");
    await page.waitForTimeout(100);
    expect(fake.callsOf("select_clipboard_item")).toHaveLength(1);
  });

  it("PageDown and PageUp move focus between cards", async () => {
    const { page, fake } = s.current;
    fake.items.seed(numberedItems(30));
    await openWindow(s.current);
    await page.locator('[data-item-id="c0"]').focus();
    await page.keyboard.press("PageDown");
    await page.keyboard.press("PageDown");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("data-item-id"))).toBe("c2");
    await page.keyboard.press("PageUp");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("data-item-id"))).toBe("c1");
  });
});

describe("manual creation", () => {
  const s = useSession({ storage: ENTERED });

  it("stores a link typed by hand", async () => {
    const { page, fake } = s.current;
    await page.goto(`${origin()}/index.html`);
    await page.getByRole("button", { name: "New item" }).click();
    await page.locator("#create-item-dialog textarea").fill("https://a.example");
    await page.locator("#create-item-dialog").getByRole("button", { name: "Create", exact: true }).click();
    await expect.poll(() => fake.callsOf("items_create").length).toBe(1);
    expect(fake.callsOf("items_create")[0]!.args.item).toMatchObject({ source: "manual", text: "https://a.example", contentType: "link" });
    await expect.poll(() => page.locator("#create-item-dialog").evaluate((d) => (d as HTMLDialogElement).open)).toBe(false);
  });

  it("keeps the dialog and its text when the store fails", async () => {
    const { page, fake } = s.current;
    fake.script("items_create", { error: { kind: "items", status: 400, message: "nope" } });
    await page.goto(`${origin()}/index.html`);
    await page.getByRole("button", { name: "New item" }).click();
    await page.locator("#create-item-dialog textarea").fill("a note");
    await page.locator("#create-item-dialog").getByRole("button", { name: "Create", exact: true }).click();
    await expect.poll(() => page.locator("#create-item-dialog [role=alert]").innerText().catch(() => "")).toBe(
      "Could not create the item. Please try again.",
    );
    expect(await page.locator("#create-item-dialog textarea").inputValue()).toBe("a note");
    expect(await page.locator("#create-item-dialog").evaluate((d) => (d as HTMLDialogElement).open)).toBe(true);
  });

  it("refuses an empty text", async () => {
    const { page, fake } = s.current;
    await page.goto(`${origin()}/index.html`);
    await page.getByRole("button", { name: "New item" }).click();
    await page.locator("#create-item-dialog textarea").fill("   ");
    expect(await page.locator("#create-item-dialog").getByRole("button", { name: "Create", exact: true }).isDisabled()).toBe(true);
    await page.locator("#create-item-dialog textarea").press("Control+Enter");
    expect(fake.callsOf("items_create")).toEqual([]);
  });
});

describe("update notice", () => {
  const s = useSession({ storage: ENTERED });

  it("a required update replaces the window", async () => {
    s.current.fake.items.seed(numberedItems(3));
    await openWindow(s.current, { update: "required" });
    await s.current.page.waitForSelector('[data-update-notice="required"]');
    expect(await s.current.page.locator("[data-update-notice]").innerText()).toContain("Update Required");
    expect(await s.current.page.locator("[role=feed]").count()).toBe(0);
  });

  it("an available update sits below the feed", async () => {
    s.current.fake.items.seed(numberedItems(3));
    await openWindow(s.current, { update: "available" });
    await s.current.page.waitForSelector('[data-update-notice="available"]');
    expect(await s.current.page.locator("[data-update-notice]").innerText()).toContain("A new version of the app is available");
    expect(await s.current.page.locator("[role=feed]").count()).toBe(1);
  });
});

describe("deleting the selection", () => {
  // Deleting removes the copies' asset folders too.
  const s = useSession({ storage: ENTERED, files: true });
  const setSelection = (s: Session, selection: object) =>
    s.page.evaluate((sel) => (window as unknown as { __setSelection(x: object): void }).__setSelection(sel), selection);
  const seed = (s: Session) =>
    s.fake.items.seed([...numberedItems(10), ...numberedItems(13).slice(10).map((i) => ({ ...i, collectionId: "work" }))]);

  it("all checked with 3 of 10 excluded in the Inbox deletes exactly those 7, and the work copies stay", async () => {
    const { page, fake } = s.current;
    seed(s.current);
    await openWindow(s.current);
    await expect.poll(() => shownIds(s.current)).toHaveLength(10);
    await setSelection(s.current, { isAllChecked: true, checked: [], excluded: ["c0", "c1", "c2"] });
    await expect.poll(() => page.locator("[data-selection-count]").innerText()).toBe("7");
    await page.locator("[data-selection-bar]").getByRole("button", { name: "Delete" }).click();
    const dialog = page.locator("#delete-items-confirm-dialog");
    await expect.poll(() => dialog.locator("[data-delete-message]").innerText()).toBe(
      "Are you sure you want to delete 7 items? This action cannot be undone.",
    );
    await dialog.getByRole("button", { name: "Delete", exact: true }).click();
    await expect.poll(() => dialog.evaluate((d) => (d as HTMLDialogElement).open)).toBe(false);
    // The app services resolve the filter to ids first, so each copy's assets can go with it.
    const sent = fake.callsOf("items_delete").flatMap((c) => (c.args.request as { itemIds?: string[] }).itemIds ?? []);
    expect(sent.sort()).toEqual(["c3", "c4", "c5", "c6", "c7", "c8", "c9"]);
    expect(fake.items.all().map((i) => i.id)).toEqual(["c0", "c1", "c2", "c10", "c11", "c12"]);
    await expect.poll(() => shownIds(s.current)).toEqual(["c0", "c1", "c2"]);
    expect(await page.locator("[data-selection-bar]").count()).toBe(0);
  });

  it("a failed delete keeps the dialog open with the partial-error text", async () => {
    const { page, fake } = s.current;
    seed(s.current);
    fake.script("items_delete", { error: { kind: "items", status: null, message: "Disk full." } });
    await openWindow(s.current);
    await expect.poll(() => shownIds(s.current)).toHaveLength(10);
    await setSelection(s.current, { isAllChecked: false, checked: ["c4", "c5"], excluded: [] });
    await page.locator("[data-selection-bar]").getByRole("button", { name: "Delete" }).click();
    const dialog = page.locator("#delete-items-confirm-dialog");
    await expect.poll(() => dialog.locator("[data-delete-message]").innerText()).toContain("delete 2 items");
    await dialog.getByRole("button", { name: "Delete", exact: true }).click();
    await expect.poll(() => dialog.locator("[role=alert]").innerText().catch(() => "")).toBe(
      "Disk full. Some items may already have been deleted. Retry is safe.",
    );
    expect(await dialog.evaluate((d) => (d as HTMLDialogElement).open)).toBe(true);
    expect(await page.locator("[data-selection-count]").innerText()).toBe("2");
  });

  it("excluding every loaded copy with all pages loaded clears the selection", async () => {
    const { page, fake } = s.current;
    fake.items.seed(numberedItems(3));
    await openWindow(s.current);
    await expect.poll(() => shownIds(s.current)).toHaveLength(3);
    await page.locator('[data-item-id="c0"]').getByRole("checkbox").check();
    await page.locator("[data-selection-bar]").getByRole("checkbox", { name: "Select all items" }).check();
    await expect.poll(() => page.locator("[data-selection-count]").innerText()).toBe("3");
    // While copies are selected a click anywhere on a card toggles it.
    for (const id of ["c0", "c1"]) await page.locator(`[data-item-id="${id}"]`).click();
    await expect.poll(() => page.locator("[data-selection-count]").innerText()).toBe("1");
    await page.locator('[data-item-id="c2"]').click();
    await expect.poll(() => page.locator("[data-selection-bar]").count()).toBe(0);
  });

  it("on the main page the layout's dialog asks before deleting a checked card", async () => {
    const { page, fake } = s.current;
    fake.items.seed(numberedItems(3));
    await page.goto(`${origin()}/index.html`);
    await expect.poll(() => shownIds(s.current)).toHaveLength(3);
    await page.locator('[data-item-id="c1"]').getByRole("checkbox").check();
    await page.locator("[data-selection-bar]").getByRole("button", { name: "Delete" }).click();
    const dialog = page.locator("#delete-items-confirm-dialog");
    await expect.poll(() => dialog.locator("[data-delete-message]").innerText().catch(() => "")).toBe(
      "Are you sure you want to delete 1 item? This action cannot be undone.",
    );
    await dialog.getByRole("button", { name: "Delete", exact: true }).click();
    await expect.poll(() => shownIds(s.current)).toEqual(["c0", "c2"]);
    expect(fake.items.all().map((i) => i.id)).toEqual(["c0", "c2"]);
  });

  it("a viewer's copy in the selection hides Delete", async () => {
    const { page, fake } = s.current;
    fake.items.collections = [{ id: "team", name: "Team", visibility: "shared", ownerId: "them", role: "viewer" }];
    fake.items.seed(numberedItems(3, () => ({ collectionId: "team" })));
    await openWindow(s.current, { filter: { collection: { id: "team" } } });
    await expect.poll(() => shownIds(s.current)).toHaveLength(3);
    await setSelection(s.current, { isAllChecked: false, checked: ["c1"], excluded: [] });
    await page.waitForSelector("[data-selection-bar]");
    expect(await page.locator("[data-selection-bar]").getByRole("button", { name: "Delete" }).count()).toBe(0);
  });
});

describe("derivation rail", () => {
  const s = useSession({ storage: ENTERED });

  it("draws a line from a derived copy to its source and pads the rows it spans", async () => {
    const { page, fake } = s.current;
    fake.items.seed(numberedItems(4, (i) => (i === 0 ? { sourceItemId: "c2", derivationKind: "rephrased" } : {})));
    await openWindow(s.current);
    await expect.poll(() => page.locator("[data-derivation-rail] path").count()).toBe(1);
    // In the accent of its kind, as the card's provenance line shows it.
    expect(await page.locator("[data-derivation-rail] path").getAttribute("stroke")).toBe("#8b5cf6");
    const padding = await page.$$eval("[data-feed-index]", (rows) => rows.map((r) => (r as HTMLElement).style.paddingLeft));
    expect(padding).toEqual(["22px", "22px", "22px", "10px"]);
    // The line runs from the first card's centre down to the third's.
    const [d, centres] = await Promise.all([
      page.locator("[data-derivation-rail] path").getAttribute("d"),
      page.$$eval("[data-feed-index]", (rows) => {
        const top = document.querySelector("[data-virtuoso-scroller]")!.getBoundingClientRect().top;
        return rows.map((r) => {
          const b = r.getBoundingClientRect();
          return b.top - top + b.height / 2;
        });
      }),
    ]);
    const ys = [...d!.matchAll(/[MV]\s*[\d.]+\s+([\d.]+)|V([\d.]+)/g)].map((m) => Number(m[1] ?? m[2]));
    expect(ys[0]).toBeCloseTo(centres[0]!, 0);
    expect(ys[ys.length - 1]).toBeCloseTo(centres[2]!, 0);
  });
});

describe("bulk move", () => {
  const preset = (): FreshDesktop => {
    const d = freshDesktop();
    return d;
  };
  const s = useSession({ storage: ENTERED, preset, files: true });
  const team = { id: "team", name: "Team", visibility: "shared", ownerId: "someone-else", role: "editor" };
  const setSelection = (selection: object) =>
    s.current.page.evaluate((sel) => (window as unknown as { __setSelection(x: object): void }).__setSelection(sel), selection);
  const moveTo = (name: string) => s.current.page.locator("[data-selection-bar] select").selectOption({ label: name });

  it("moves 1,200 copies into someone else's shared collection in batches of 500, then clears the selection and refetches", async () => {
    const { fake, page } = s.current;
    fake.items.collections = [team];
    fake.items.seed(numberedItems(1200));
    await openWindow(s.current);
    await expect.poll(() => shownIds(s.current).then((ids) => ids.length)).toBeGreaterThan(0);
    await setSelection({ isAllChecked: true, checked: [], excluded: [] });
    await page.waitForSelector("[data-selection-bar] select");
    const collectionsBefore = fake.callsOf("items_list_collections").length;
    await moveTo("Team");
    // The move first pages through all 1,200 copies of the filter; on a busy machine that takes a while.
    await expect.poll(() => page.locator("[data-selection-bar]").count(), { timeout: 20_000 }).toBe(0);
    const sizes = fake.callsOf("items_move_items").map((c) => (c.args.request as { itemIds: string[] }).itemIds.length);
    expect(sizes).toEqual([500, 500, 200]);
    await expect.poll(() => fake.callsOf("items_list_collections").length).toBeGreaterThan(collectionsBefore);
    await expect.poll(() => shownIds(s.current)).toEqual([]);
  });

  it("with a pending copy shown, fails with the saving notice and sends nothing", async () => {
    const { fake, page } = s.current;
    fake.items.seed(numberedItems(3));
    fake.script("items_create", { hold: true });
    await openWindow(s.current);
    await expect.poll(() => shownIds(s.current)).toHaveLength(3);
    await expect.poll(() => fake.listenerCount("copyCreated")).toBe(1);
    await fake.emit("copyCreated", { text: "still saving", image: null, richContent: null, captureId: null, localAssets: {}, files: null, sourceApp: null });
    await expect.poll(() => shownIds(s.current)).toHaveLength(4);
    await setSelection({ isAllChecked: true, checked: [], excluded: [] });
    await page.waitForSelector("[data-selection-bar] select");
    await moveTo("Inbox");
    await expect.poll(() => page.getByText("Wait for selected items to finish saving.").count()).toBe(1);
    expect(fake.callsOf("items_move_items")).toEqual([]);
  });
});
