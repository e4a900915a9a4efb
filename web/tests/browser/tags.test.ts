// Tags on cards and the new-tag dialog over the fake host's item model.
import { describe, expect, it } from "vitest";
import { numberedItems } from "../fake-host/items";
import { origin, useSession, type Session } from "./harness";

const ENTERED = { "tandrill.entry": '"local"', shortcut: '"CONTROL+SHIFT+V"' };

async function openWindow(s: Session) {
  await s.page.goto(`${origin()}/fixtures/history.html`);
  await s.page.waitForSelector('[role=feed] article[data-item-id="c0"]');
}

const card = (s: Session, id = "c0") => s.page.locator(`[role=feed] article[data-item-id="${id}"]`);
const chips = (s: Session, id = "c0") => card(s, id).locator("[data-tag]").evaluateAll((els) => els.map((e) => e.getAttribute("data-tag")));
const dialog = (s: Session) => s.page.locator("dialog#new-tag-dialog");
const toasts = (s: Session) => s.page.locator("[data-sonner-toast]");

describe("the card footer", () => {
  const s = useSession({ storage: ENTERED });

  it("shows tags shorter first and toggles the tag filter without picking the card", async () => {
    s.current.fake.items.seed(numberedItems(2, (i) => (i === 0 ? { tags: ["gamma", "be", "al"] } : {})));
    await openWindow(s.current);
    expect(await chips(s.current)).toEqual(["be", "al", "gamma"]);
    await card(s.current).getByRole("button", { name: "Filter by tag: al" }).click();
    await expect.poll(() => s.current.fake.callsOf("items_get_page").at(-1)?.args.filter).toMatchObject({ tags: ["al"] });
    await expect.poll(() => card(s.current).getByRole("button", { name: "Filter by tag: al" }).getAttribute("aria-pressed")).toBe("true");
    expect(s.current.fake.callsOf("select_clipboard_item").length + s.current.fake.callsOf("recopy_clipboard_item").length).toBe(0);
  });

  it("removing a tag hides it at once even when the detach fails, and the refetch brings it back", async () => {
    s.current.fake.items.seed(numberedItems(1, () => ({ tags: ["keep", "gone"] })));
    s.current.fake.script("items_detach_tag", { hold: true });
    await openWindow(s.current);
    await card(s.current).getByRole("button", { name: "Remove gone" }).click();
    await expect.poll(() => chips(s.current)).toEqual(["keep"]);
    s.current.fake.release("items_detach_tag", { error: { kind: "items", status: 409, message: "busy" } });
    await expect.poll(() => chips(s.current)).toEqual(["keep", "gone"]);
  });

  it("a read-only card shows its tags without remove or add buttons", async () => {
    s.current.fake.items.collections = [{ id: "shared", name: "Shared", role: "viewer", visibility: "shared" }];
    s.current.fake.items.seed(numberedItems(1, () => ({ tags: ["x"], collectionId: "shared" })));
    await s.current.page.goto(`${origin()}/fixtures/history.html?filter=${encodeURIComponent(JSON.stringify({ collection: { id: "shared" } }))}`);
    await s.current.page.waitForSelector('[role=feed] article[data-item-id="c0"] [data-tag]');
    expect(await chips(s.current)).toEqual(["x"]);
    expect(await card(s.current).getByRole("button", { name: /^Remove / }).count()).toBe(0);
    expect(await card(s.current).getByRole("button", { name: "Add new tag" }).count()).toBe(0);
  });
});

describe("the new-tag dialog", () => {
  const s = useSession({ storage: ENTERED });

  it("lists existing tags in locale order and attaches a trimmed name; spaces alone cannot be sent", async () => {
    s.current.fake.items.seed(numberedItems(3, (i) => ({ tags: [["beta"], ["Alpha"], ["alpha2"]][i]! })));
    await openWindow(s.current);
    await card(s.current, "c0").getByRole("button", { name: "Add new tag" }).click();
    await expect.poll(() => dialog(s.current).locator("[data-existing-tags] button").allInnerTexts()).toEqual(["Alpha", "alpha2", "beta"]);
    const field = dialog(s.current).getByPlaceholder("Create a new tag");
    expect(await s.current.page.evaluate(() => document.activeElement?.getAttribute("placeholder"))).toBe("Create a new tag");
    const add = dialog(s.current).getByRole("button", { name: "Add", exact: true });
    await field.fill("   ");
    expect(await add.isDisabled()).toBe(true);
    await field.press("Enter");
    await field.fill("  fresh one  ");
    await add.click();
    await expect.poll(() => dialog(s.current).evaluate((d: HTMLDialogElement) => d.open)).toBe(false);
    expect(s.current.fake.callsOf("items_attach_tag").map((c) => c.args)).toEqual([{ itemId: "c0", tagName: "fresh one" }]);
    await expect.poll(() => chips(s.current)).toContain("fresh one");
  });

  it("shows placeholders while the attach runs; closing then hides a failure", async () => {
    s.current.fake.items.seed(numberedItems(1));
    s.current.fake.script("items_attach_tag", { hold: true });
    await openWindow(s.current);
    await card(s.current).getByRole("button", { name: "Add new tag" }).click();
    await dialog(s.current).getByPlaceholder("Create a new tag").fill("slow");
    await dialog(s.current).getByPlaceholder("Create a new tag").press("Enter");
    await expect.poll(() => card(s.current).locator("[data-tags-loading]").count()).toBe(1);
    expect(await card(s.current).getByRole("button", { name: "Add new tag" }).count()).toBe(0);
    await s.current.page.keyboard.press("Escape");
    await expect.poll(() => dialog(s.current).evaluate((d: HTMLDialogElement) => d.open)).toBe(false);
    s.current.fake.release("items_attach_tag", { error: { kind: "items", status: 409, message: "Tag store busy" } });
    await expect.poll(() => card(s.current).locator("[data-tags-loading]").count()).toBe(0);
    expect(await toasts(s.current).count()).toBe(0);
  });

  it("a failed attach shows its message and the dialog stays", async () => {
    s.current.fake.items.seed(numberedItems(1));
    s.current.fake.script("items_attach_tag", { error: { kind: "items", status: 409, message: "Tag store busy" } });
    await openWindow(s.current);
    await card(s.current).getByRole("button", { name: "Add new tag" }).click();
    await dialog(s.current).getByPlaceholder("Create a new tag").fill("x");
    await dialog(s.current).getByRole("button", { name: "Add", exact: true }).click();
    await expect.poll(() => toasts(s.current).innerText()).toContain("Tag store busy");
    expect(await dialog(s.current).evaluate((d: HTMLDialogElement) => d.open)).toBe(true);
  });

  it("a failed tag list says so", async () => {
    s.current.fake.items.seed(numberedItems(1));
    s.current.fake.script("items_list_tags", { error: { kind: "string", message: "nope" } });
    await openWindow(s.current);
    await card(s.current).getByRole("button", { name: "Add new tag" }).click();
    await expect.poll(() => dialog(s.current).locator("[data-existing-tags]").innerText()).toBe("Unable to load tags.");
  });
});
