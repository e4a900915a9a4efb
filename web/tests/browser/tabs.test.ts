// Collection tabs over the fake host's item model: scope, keys, the wheel,
// counts, the create and settings panels and moving a card by drag.
import { describe, expect, it } from "vitest";
import { freshDesktop, type FreshDesktop } from "../fake-host/core";
import { numberedItems, type FakeCollection } from "../fake-host/items";
import { origin, useSession, type Session } from "./harness";

const ENTERED = { "tandrill.entry": '"local"', shortcut: '"CONTROL+SHIFT+V"' };
const WORK: FakeCollection = { id: "work", name: "Work", role: "owner", visibility: "private" };

async function openWindow(s: Session, options: { filter?: object; identity?: object; enterprise?: object } = {}) {
  const q = new URLSearchParams();
  if (options.filter) q.set("filter", JSON.stringify(options.filter));
  if (options.identity) q.set("identity", JSON.stringify(options.identity));
  if (options.enterprise) q.set("enterprise", JSON.stringify(options.enterprise));
  await s.page.goto(`${origin()}/fixtures/history.html?${q}`);
  await s.page.waitForSelector('[role="tablist"]');
}

const tab = (s: Session, name: string | RegExp) => s.page.getByRole("tab", { name });
const selectedTab = (s: Session) => s.page.$eval('[role=tab][aria-selected="true"]', (e) => e.getAttribute("data-collection-id")).catch(() => null);
const lastPageFilter = (s: Session) => s.fake.callsOf("items_get_page").at(-1)?.args.filter;
const setFilter = (s: Session, f: object) => s.page.evaluate((x) => (window as unknown as { __setFilter(f: object): void }).__setFilter(x), f);
const signedIn = (): FreshDesktop => {
  const d = freshDesktop();
  d.scripts.get_session_token = { value: "token" };
  return d;
};

describe("scope", () => {
  const s = useSession({ storage: ENTERED });

  it("starts on the Inbox", async () => {
    s.current.fake.items.collections = [WORK];
    await openWindow(s.current);
    await expect.poll(() => selectedTab(s.current)).toBe("default");
    expect(lastPageFilter(s.current)).toEqual({ collection: { id: "default" } });
  });

  it("a scoped collection deleted elsewhere goes back to the Inbox after the refresh", async () => {
    s.current.fake.items.collections = [WORK];
    await openWindow(s.current, { filter: { collection: { id: "work" } } });
    await expect.poll(() => selectedTab(s.current)).toBe("work");
    s.current.fake.items.collections = [];
    await s.current.fake.emit("items_changed", { kind: "reset" });
    await expect.poll(() => selectedTab(s.current)).toBe("default");
    expect(await tab(s.current, /Work/).count()).toBe(0);
  });

  it("a search shows All active and clearing it restores the collection", async () => {
    s.current.fake.items.collections = [WORK];
    await openWindow(s.current, { filter: { collection: { id: "work" } } });
    await expect.poll(() => selectedTab(s.current)).toBe("work");
    await setFilter(s.current, { search: "copy", collection: { id: "work" } });
    await expect.poll(() => selectedTab(s.current)).toBe("*all*");
    await expect.poll(() => lastPageFilter(s.current)).toEqual({ search: "copy" });
    await setFilter(s.current, {});
    await expect.poll(() => selectedTab(s.current)).toBe("work");
  });
});

describe("the strip", () => {
  const s = useSession({ storage: ENTERED });

  it("arrows wrap, Home and End go to the ends, only the active tab is in the tab order", async () => {
    s.current.fake.items.collections = [WORK, { id: "home", name: "Home", role: "owner" }];
    await openWindow(s.current);
    const { page } = s.current;
    expect(await page.$$eval("[role=tab]", (els) => els.map((e) => e.getAttribute("tabindex")))).toEqual(["0", "-1", "-1"]);
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute("data-collection-id"));
    await tab(s.current, /Inbox/).focus();
    for (const [key, expected] of [
      ["ArrowRight", "work"],
      ["ArrowDown", "home"],
      ["ArrowRight", "default"],
      ["ArrowLeft", "home"],
      ["ArrowUp", "work"],
      ["Home", "default"],
      ["End", "home"],
    ] as const) {
      await page.keyboard.press(key);
      expect(await focused(), key).toBe(expected);
    }
  });

  it("a wheel turn moves the strip until it is fully right, then is left to the page", async () => {
    s.current.fake.items.collections = Array.from({ length: 12 }, (_, i) => ({ id: `c${i}`, name: `Collection number ${i}`, role: "owner" }));
    await s.current.page.setViewportSize({ width: 420, height: 600 });
    await openWindow(s.current);
    const { page } = s.current;
    await page.evaluate(() => {
      const w = window as unknown as { __wheel: boolean[] };
      w.__wheel = [];
      window.addEventListener("wheel", (e) => w.__wheel.push(e.defaultPrevented));
    });
    const strip = page.locator("[data-tab-strip]");
    const box = (await strip.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    const left = () => strip.evaluate((e) => e.scrollLeft);
    await page.mouse.wheel(0, 60);
    await expect.poll(left).toBe(60);
    await strip.evaluate((e) => (e.scrollLeft = e.scrollWidth));
    const end = await left();
    await page.mouse.wheel(0, 60);
    await expect.poll(() => page.evaluate(() => (window as unknown as { __wheel: boolean[] }).__wheel.length)).toBe(2);
    expect(await page.evaluate(() => (window as unknown as { __wheel: boolean[] }).__wheel)).toEqual([true, false]);
    expect(await left()).toBe(end);
  });

  it("with a tag filter a tab counts matching of total", async () => {
    s.current.fake.items.collections = [WORK];
    s.current.fake.items.seed(numberedItems(4, (i) => (i === 0 ? { tags: ["alpha"] } : i === 3 ? { collectionId: "work" } : {})));
    await openWindow(s.current);
    const count = (name: RegExp) => tab(s.current, name).locator("[data-tab-count]").innerText();
    await expect.poll(() => count(/Inbox/)).toBe("3");
    await expect.poll(() => count(/Work/)).toBe("1");
    await setFilter(s.current, { tags: ["alpha"], collection: { id: "default" } });
    await expect.poll(() => count(/Inbox/)).toBe("1 / 3");
    await expect.poll(() => count(/Work/)).toBe("0 / 1");
    expect(await tab(s.current, /Inbox/).locator("[data-tab-count]").getAttribute("aria-label")).toBe("1 of 3 items match");
  });

  it("a failing count reads – with its label", async () => {
    s.current.fake.script("items_get_total", { error: { kind: "string", message: "broken" } });
    await openWindow(s.current);
    const badge = tab(s.current, /Inbox/).locator("[data-tab-count]");
    await expect.poll(() => badge.innerText()).toBe("–");
    expect(await badge.getAttribute("aria-label")).toBe("Item count unavailable");
  });
});

describe("the create panel, signed out", () => {
  const s = useSession({ storage: ENTERED });

  it("refuses a blank name, offers no sharing, creates a private collection and scopes to it", async () => {
    await openWindow(s.current);
    const { page } = s.current;
    await page.getByRole("button", { name: "New collection" }).click();
    const panel = page.locator("[data-panel=create]");
    const create = panel.getByRole("button", { name: "Create collection" });
    const name = panel.getByPlaceholder("e.g. Project ideas");
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("placeholder"))).toBe("e.g. Project ideas");
    expect(await create.isDisabled()).toBe(true);
    await name.fill("   ");
    expect(await create.isDisabled()).toBe(true);
    expect(await panel.getByRole("radio", { name: "Shared with team" }).isDisabled()).toBe(true);
    expect(await panel.locator("[data-sign-in-note]").innerText()).toBe("Sign in to share collections with a team.");
    await name.fill("  Work  ");
    await create.click();
    await expect.poll(() => s.current.fake.callsOf("items_create_collection").length).toBe(1);
    const request = (s.current.fake.callsOf("items_create_collection")[0]!.args as { request: Record<string, unknown> }).request;
    expect(request.id).toMatch(/^[A-Za-z0-9_-]{21}$/);
    expect(request).toMatchObject({ name: "Work", color: "blue", icon: "folder", visibility: "private", members: [] });
    await expect.poll(() => selectedTab(s.current)).toBe(request.id);
    expect(await page.locator("[data-panel=create]").count()).toBe(0);
  });

  it("Escape dismisses the panel and gives focus back to its button", async () => {
    await openWindow(s.current);
    const { page } = s.current;
    await page.getByRole("button", { name: "New collection" }).click();
    await page.waitForSelector("[data-panel=create]");
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator("[data-panel=create]").count()).toBe(0);
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("New collection");
  });

  it("a failed create keeps the panel open with its text", async () => {
    s.current.fake.script("items_create_collection", { error: { kind: "string", message: "disk full" } });
    await openWindow(s.current);
    const { page } = s.current;
    await page.getByRole("button", { name: "New collection" }).click();
    await page.getByPlaceholder("e.g. Project ideas").fill("Work");
    await page.getByRole("button", { name: "Create collection" }).click();
    await expect.poll(() => page.locator("[data-panel=create] [role=alert]").innerText()).toBe("Could not create the collection. Please try again.");
    expect(await page.getByPlaceholder("e.g. Project ideas").inputValue()).toBe("Work");
  });
});

describe("sharing, signed in", () => {
  const s = useSession({ storage: ENTERED, preset: signedIn });
  const identity = { userId: "u1", email: "Me@Example.com" };

  it("checks each new address and lists members with their roles", async () => {
    await openWindow(s.current, { identity });
    const { page } = s.current;
    await page.getByRole("button", { name: "New collection" }).click();
    const panel = page.locator("[data-panel=create]");
    await panel.getByRole("radio", { name: "Shared with team" }).check();
    expect(await panel.innerText()).toContain("No team members yet.");
    const field = panel.getByRole("textbox", { name: "Invite people" });
    for (const [text, error] of [
      ["not-an-address", "Enter a valid email address."],
      ["me@example.com", "You are already the owner."],
      ["Ann@Example.com", null],
      ["ann@example.com", "This person is already a member."],
    ] as const) {
      await field.fill(text);
      await field.press("Enter");
      if (error) await expect.poll(() => panel.locator("[data-address-error]").innerText()).toBe(error);
      else await expect.poll(() => panel.getByRole("combobox", { name: "Access for ann@example.com" }).count()).toBe(1);
    }
    expect(await panel.getByRole("combobox", { name: "Access for ann@example.com" }).inputValue()).toBe("viewer");
  });

  it("a member list holding the owner's e-mail sends nothing", async () => {
    s.current.fake.items.collections = [
      { ...WORK, visibility: "shared", members: [{ email: "me@example.com", role: "editor" }] } as FakeCollection,
    ];
    await openWindow(s.current, { identity, filter: { collection: { id: "work" } } });
    const { page } = s.current;
    await page.getByRole("button", { name: "Settings for Work" }).click();
    await page.getByRole("button", { name: "Save" }).click();
    expect(await page.locator("[data-panel=settings]").innerText()).toContain("Fix the member list before saving.");
    expect(s.current.fake.callsOf("items_update_collection")).toEqual([]);
  });

  it("the enterprise view sends the chosen groups as the audience", async () => {
    const enterprise = {
      enterprise: { id: "e1", name: "Acme" },
      membership: { role: "member" },
      members: [],
      groups: [
        { id: "g1", name: "Design", role: "admin", members: [{ email: "dee@acme.test" }] },
        { id: "g2", name: "Sales", role: "member", members: [] },
      ],
    };
    await openWindow(s.current, { identity, enterprise });
    const { page } = s.current;
    await page.getByRole("button", { name: "New collection" }).click();
    const panel = page.locator("[data-panel=create]");
    await panel.getByPlaceholder("e.g. Project ideas").fill("Team notes");
    await panel.getByRole("radio", { name: "Shared with team" }).check();
    expect(await panel.innerText()).toContain("Invite a group or at least one person.");
    // A plain member invites only the groups it administers, and not everyone.
    expect(await panel.getByText("Sales").count()).toBe(0);
    expect(await panel.getByText("Everyone at Acme").count()).toBe(0);
    await panel.getByRole("textbox", { name: "Invite people" }).fill("zed@acme.test");
    await panel.getByRole("button", { name: "Add person" }).click();
    expect(await panel.locator("[data-address-error]").innerText()).toBe("This person cannot be invited.");
    await panel.getByRole("checkbox", { name: /Design/ }).check();
    await panel.getByRole("button", { name: "Create collection" }).click();
    await expect.poll(() => s.current.fake.callsOf("items_create_collection").length).toBe(1);
    expect((s.current.fake.callsOf("items_create_collection")[0]!.args as { request: object }).request).toMatchObject({
      visibility: "shared",
      ownerEmail: "me@example.com",
      audience: { kind: "group", role: "viewer", groupIds: ["g1"] },
      members: [],
    });
  });
});

describe("settings and drag", () => {
  const s = useSession({ storage: ENTERED });
  const VIEWED: FakeCollection = { id: "shared", name: "Shared", role: "viewer", visibility: "shared", ownerId: "u2" };

  it("a viewer gets the read-only summary and its tab refuses a card", async () => {
    s.current.fake.items.collections = [WORK, { ...VIEWED, ownerEmail: "boss@example.com" } as FakeCollection];
    s.current.fake.items.seed(numberedItems(2));
    await openWindow(s.current, { filter: { collection: { id: "shared" } } });
    const { page } = s.current;
    await page.getByRole("button", { name: "Settings for Shared" }).click();
    const summary = page.locator("[data-panel=summary]");
    expect(await summary.innerText()).toContain("Your role: Viewer");
    expect(await summary.innerText()).toContain("Owner: boss@example.com");
    expect(await summary.getByRole("textbox").count()).toBe(0);
    await summary.getByRole("button", { name: "Back" }).click();
    await tab(s.current, /Inbox/).click();
    await page.waitForSelector('[role=feed] article[data-item-id="c0"]');
    await page.locator('[role=feed] article[data-item-id="c0"]').dragTo(tab(s.current, /Shared/));
    // A later drag onto a writable tab is the only move sent.
    await page.locator('[role=feed] article[data-item-id="c1"]').dragTo(tab(s.current, /Work/));
    await expect.poll(() => s.current.fake.callsOf("items_move_items").length).toBe(1);
    expect(s.current.fake.callsOf("items_move_items")[0]!.args).toEqual({ request: { collectionId: "work", itemIds: ["c1"] } });
  });

  it("dragging a card onto a writable tab moves it and says so", async () => {
    s.current.fake.items.collections = [WORK];
    s.current.fake.items.seed(numberedItems(2));
    await openWindow(s.current);
    const { page } = s.current;
    await page.waitForSelector('[role=feed] article[data-item-id="c0"]');
    await page.locator('[role=feed] article[data-item-id="c0"]').dragTo(tab(s.current, /Work/));
    await expect.poll(() => s.current.fake.callsOf("items_move_items").length).toBe(1);
    expect(s.current.fake.callsOf("items_move_items")[0]!.args).toEqual({ request: { collectionId: "work", itemIds: ["c0"] } });
    await expect.poll(() => page.locator("[data-sonner-toast]").innerText()).toContain("Moved to Work");
    await expect.poll(() => page.locator('[role=feed] article[data-item-id="c0"]').count()).toBe(0);
  });

  it("a failed move says so and refetches; a card dropped on its own tab sends nothing", async () => {
    s.current.fake.items.collections = [WORK];
    s.current.fake.items.seed(numberedItems(2));
    s.current.fake.script("items_move_items", { error: { kind: "items", status: 500, message: "disk full" } });
    await openWindow(s.current);
    const { page } = s.current;
    await page.waitForSelector('[role=feed] article[data-item-id="c0"]');
    await page.locator('[role=feed] article[data-item-id="c0"]').dragTo(tab(s.current, /Inbox/));
    const pages = s.current.fake.callsOf("items_get_page").length;
    const lists = s.current.fake.callsOf("items_list_collections").length;
    await page.locator('[role=feed] article[data-item-id="c1"]').dragTo(tab(s.current, /Work/));
    await expect.poll(() => page.locator("[data-sonner-toast]").innerText()).toContain("Could not move the clip. Try again.");
    expect(s.current.fake.callsOf("items_move_items").map((c) => c.args)).toEqual([{ request: { collectionId: "work", itemIds: ["c1"] } }]);
    await expect.poll(() => s.current.fake.callsOf("items_get_page").length).toBeGreaterThan(pages);
    await expect.poll(() => s.current.fake.callsOf("items_list_collections").length).toBeGreaterThan(lists);
    expect(await page.locator('[role=feed] article[data-item-id="c1"]').count()).toBe(1);
  });

  it("Delete asks first, then scopes to the Inbox", async () => {
    s.current.fake.items.collections = [WORK];
    await openWindow(s.current, { filter: { collection: { id: "work" } } });
    const { page } = s.current;
    await page.getByRole("button", { name: "Settings for Work" }).click();
    await page.getByRole("button", { name: "Delete collection" }).click();
    expect(await page.locator("[data-confirm-delete]").innerText()).toContain("Delete Work? Its items will move to Inbox.");
    expect(s.current.fake.callsOf("items_delete_collection")).toEqual([]);
    await page.locator("[data-confirm-delete]").getByRole("button", { name: "Delete" }).click();
    await expect.poll(() => selectedTab(s.current)).toBe("default");
    expect(s.current.fake.callsOf("items_delete_collection").map((c) => c.args)).toEqual([{ id: "work" }]);
    expect(await tab(s.current, /Work/).count()).toBe(0);
  });
});
