// The peek view of a derived copy's source, over the fake host's item model.
import { describe, expect, it } from "vitest";
import { origin, useSession, type Session } from "./harness";

const ENTERED = { "tandrill.entry": '"local"', shortcut: '"CONTROL+SHIFT+V"' };
const CREATED = "2026-12-27T09:00:00.000Z";
const copy = (id: string, fields: Record<string, unknown> = {}) => ({
  id,
  text: `text of ${id}`,
  contentType: "text",
  subType: null,
  createdAt: CREATED,
  updatedAt: CREATED,
  collectionId: null,
  ...fields,
});
const derived = (id: string, source: string) => copy(id, { derivationKind: "rephrased", sourceItemId: source, source: "manual" });

async function openWindow(s: Session, items: ReturnType<typeof copy>[]) {
  s.fake.items.seed(items as never);
  await s.page.goto(`${origin()}/fixtures/history.html?filter=${encodeURIComponent("{}")}`);
  await s.page.waitForFunction((n) => document.querySelectorAll("[role=feed] article").length === n, items.length);
}

const dialog = (s: Session) => s.page.locator("#peek-dialog");
const sourceButton = (s: Session, id: string) => s.page.locator(`article[data-item-id="${id}"] [data-source-of="${id}"]`);

describe("peek", () => {
  const s = useSession({ storage: ENTERED });

  it("a card's source button opens its source; a derived source leads on; back pops; closing returns to the card", async () => {
    const { page } = s.current;
    await openWindow(s.current, [derived("c", "b"), derived("b", "a"), copy("a")]);
    await sourceButton(s.current, "c").click();
    await dialog(s.current).getByText("text of b").waitFor();
    expect(await dialog(s.current).locator("[data-peek-title]").textContent()).toMatch(/^Source item · /u);
    expect(await page.evaluate(() => document.activeElement?.hasAttribute("data-peek-title"))).toBe(true);

    await dialog(s.current).locator('[data-source-of="b"]').click();
    await dialog(s.current).getByText("text of a").waitFor();
    await dialog(s.current).getByRole("button", { name: "Back to previous source" }).click();
    await dialog(s.current).getByText("text of b").waitFor();
    expect(await dialog(s.current).getByRole("button", { name: "Back to previous source" }).count()).toBe(0);

    await page.keyboard.press("Escape");
    await expect.poll(() => dialog(s.current).evaluate((d) => (d as HTMLDialogElement).open)).toBe(false);
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("data-item-id"))).toBe("c");
  });

  it.each([
    ["a deleted source", { error: { kind: "items", status: 404, message: "Copy not found", httpStatus: 404 } }, "Source no longer available"],
    ["another failure, with a retry that loads it", { error: { kind: "items", status: null, message: "disk", httpStatus: 500 } }, "Could not load the source."],
  ] as const)("%s", async (_n, reply, text) => {
    await openWindow(s.current, [derived("c", "a"), copy("a")]);
    s.current.fake.script("items_get_item", reply as never);
    await sourceButton(s.current, "c").click();
    await dialog(s.current).getByText(text).waitFor();
    if (text === "Could not load the source.") {
      s.current.fake.script("items_get_item", { value: copy("a") });
      await dialog(s.current).getByRole("button", { name: "Retry" }).click();
      await dialog(s.current).getByText("text of a").waitFor();
    }
  });
});
