// The item action menu and the copy actions in Chromium, over the fake host's
// item model: where the menu opens, how it closes, what each action sends,
// and what a card drag carries.
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";
import { describe, expect, it } from "vitest";
import { freshDesktop, LINUX_X11_REPORT, type FreshDesktop } from "../fake-host/core";
import { origin, useSession, type Session } from "./harness";

const ENTERED = { "tandrill.entry": '"local"', shortcut: '"CONTROL+SHIFT+V"' };
const CREATED = "2026-12-27T09:00:00.000Z";
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==", "base64");
const WRITE_OK = { value: { fidelity: "plain", missingTypes: [] } };

const copy = (id: string, fields: Record<string, unknown> = {}) => ({
  id,
  text: `text of ${id}`,
  image: null,
  createdAt: CREATED,
  updatedAt: CREATED,
  contentType: "text",
  subType: null,
  richContent: null,
  files: null,
  collectionId: null,
  ...fields,
});

/** A desktop whose clipboard can be written but whose paste is unavailable: picking copies. */
const copyOnly = (): FreshDesktop => {
  const d = freshDesktop();
  d.scripts.get_linux_support = { value: { ...LINUX_X11_REPORT, paste: { status: "unavailable", reason: "No paste here." } } };
  return d;
};

async function openWindow(s: Session, items: ReturnType<typeof copy>[]) {
  s.fake.items.seed(items as never);
  s.fake
    .script("recopy_clipboard_item", WRITE_OK)
    .script("select_clipboard_item", WRITE_OK)
    .script("hide_window", { value: null })
    .script("save_to_file", { value: true })
    .script("open_focused_editor", { value: null })
    .script("start_file_drag", { value: null });
  await s.page.goto(`${origin()}/fixtures/history.html?filter=${encodeURIComponent(JSON.stringify({}))}`);
  await s.page.waitForFunction((n) => document.querySelectorAll("[role=feed] article").length === n, items.length);
}

const card = (s: Session, id: string) => s.page.locator(`article[data-item-id="${id}"]`);
const menu = (s: Session) => s.page.getByRole("menu", { name: "Item actions" });
const activeAttr = (s: Session, name: string) => s.page.evaluate((n) => document.activeElement?.getAttribute(n) ?? null, name);
const argsOf = (s: Session, cmd: string) => s.fake.callsOf(cmd).map((c) => c.args);

describe("opening and closing the menu", () => {
  const s = useSession({ storage: ENTERED });

  it("right-click opens it at the pointer; ContextMenu and Shift+F10 at the menu button", async () => {
    const { page } = s.current;
    await openWindow(s.current, [copy("a"), copy("b")]);
    const box = (await card(s.current, "a").boundingBox())!;
    const x = box.x + 40;
    const y = box.y + box.height - 10;
    await page.mouse.click(x, y, { button: "right" });
    const panel = (await menu(s.current).boundingBox())!;
    expect(Math.abs(panel.x - x)).toBeLessThan(12);
    expect(panel.y).toBeGreaterThanOrEqual(y - 1);
    expect(await activeAttr(s.current, "data-action")).toBe("copy");
    await page.keyboard.press("Escape");
    await expect.poll(() => menu(s.current).count()).toBe(0);
    expect(await activeAttr(s.current, "data-item-id")).toBe("a");

    for (const key of ["ContextMenu", "Shift+F10"]) {
      await card(s.current, "b").focus();
      await page.keyboard.press(key);
      const button = (await card(s.current, "b").locator('[data-action="menu"]').boundingBox())!;
      const at = (await menu(s.current).boundingBox())!;
      // Right-aligned under (or, flipped, over) the button.
      expect(Math.abs(at.x + at.width - (button.x + button.width))).toBeLessThan(12);
      await page.keyboard.press("Escape");
      await expect.poll(() => activeAttr(s.current, "data-item-id")).toBe("b");
    }
  });

  it("not while copies are selected", async () => {
    const { page } = s.current;
    await openWindow(s.current, [copy("a"), copy("b")]);
    await card(s.current, "a").getByRole("checkbox").check();
    await card(s.current, "b").click({ button: "right", position: { x: 30, y: 30 } });
    await card(s.current, "b").focus();
    await page.keyboard.press("ContextMenu");
    expect(await menu(s.current).count()).toBe(0);
  });

  it("Escape closes the open picker first and returns to its button, then the menu; a press outside closes it", async () => {
    const { page, fake } = s.current;
    fake.items.collections = [{ id: "work", name: "Work", role: "owner" }];
    await openWindow(s.current, [copy("a"), copy("b")]);
    await card(s.current, "a").click({ button: "right", position: { x: 30, y: 30 } });
    await menu(s.current).locator('[data-action="moveToCollection"]').click();
    await expect.poll(() => activeAttr(s.current, "data-collection")).toBe("work");
    await page.keyboard.press("Escape");
    expect(await menu(s.current).count()).toBe(1);
    expect(await activeAttr(s.current, "data-action")).toBe("moveToCollection");
    await page.keyboard.press("Escape");
    await expect.poll(() => menu(s.current).count()).toBe(0);
    expect(await activeAttr(s.current, "data-item-id")).toBe("a");

    await card(s.current, "a").click({ button: "right", position: { x: 30, y: 30 } });
    await page.mouse.click(2, 2);
    await expect.poll(() => menu(s.current).count()).toBe(0);
  });

  it("AI rows wait for consent, with the Allow AI features button", async () => {
    await openWindow(s.current, [copy("a")]);
    await card(s.current, "a").click({ button: "right", position: { x: 30, y: 30 } });
    for (const action of ["rephrase", "translate"]) expect(await menu(s.current).locator(`[data-action="${action}"]`).isDisabled()).toBe(true);
    expect(await menu(s.current).getByRole("menuitem", { name: "Allow AI features" }).count()).toBe(1);
  });
});

describe("actions in copy mode", () => {
  const s = useSession({ storage: ENTERED, preset: copyOnly });

  it("Copy writes the clipboard and tells the user", async () => {
    await openWindow(s.current, [copy("a")]);
    await card(s.current, "a").click({ button: "right", position: { x: 30, y: 30 } });
    await menu(s.current).locator('[data-action="copy"]').click();
    await expect.poll(() => argsOf(s.current, "recopy_clipboard_item").length).toBe(1);
    await s.current.page.getByText("Copied to clipboard").waitFor();
  });

  it("Copy original sends mode original for an edited rich copy whose default is text", async () => {
    const rich = { version: 1, textEdited: true, assets: [], items: [{ formats: [{ type: "public.html", status: "captured" }], text: "old", html: "<b>old</b>" }] };
    await openWindow(s.current, [copy("r", { text: "edited", richContent: rich })]);
    await card(s.current, "r").click({ button: "right", position: { x: 30, y: 30 } });
    await menu(s.current).locator('[data-action="copyOriginal"]').click();
    await expect.poll(() => argsOf(s.current, "recopy_clipboard_item").length).toBe(1);
    expect(argsOf(s.current, "recopy_clipboard_item")[0]!.mode).toBe("original");
    expect(await menu(s.current).count()).toBe(0);
  });
});

describe("actions in paste mode", () => {
  const s = useSession({ storage: ENTERED, files: true });

  it("Copy writes the clipboard without a notice", async () => {
    await openWindow(s.current, [copy("a")]);
    await card(s.current, "a").click({ button: "right", position: { x: 30, y: 30 } });
    await menu(s.current).locator('[data-action="copy"]').click();
    await expect.poll(() => argsOf(s.current, "recopy_clipboard_item").length).toBe(1);
    await s.current.page.waitForTimeout(200);
    expect(await s.current.page.getByText("Copied to clipboard").count()).toBe(0);
  });

  it.each([
    ["a text copy", "text", copy("t")],
    ["an image copy", "image", copy("i", { text: null, contentType: "image", image: "asset:pic1" })],
  ])("Save on %s sends save_to_file with kind %s", async (_n, kind, item) => {
    const file = s.current.files.data("clipboard", "copies", "i", "pic1");
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, PNG);
    await openWindow(s.current, [item]);
    await card(s.current, item.id).click({ button: "right", position: { x: 30, y: 30 } });
    await menu(s.current).locator('[data-action="save"]').click();
    await expect.poll(() => argsOf(s.current, "save_to_file").length).toBe(1);
    expect(argsOf(s.current, "save_to_file")[0]!.kind).toBe(kind);
  });

  it("the move picker disables the current collection, focuses the first other choice and moves one id", async () => {
    const { fake } = s.current;
    fake.items.collections = [
      { id: "work", name: "Work", role: "owner" },
      { id: "home", name: "Home", role: "owner" },
    ];
    await openWindow(s.current, [copy("a", { collectionId: "work" })]);
    await card(s.current, "a").click({ button: "right", position: { x: 30, y: 30 } });
    await menu(s.current).locator('[data-action="moveToCollection"]').click();
    const picker = menu(s.current).locator('[data-picker="moveToCollection"]');
    expect(await picker.locator('[data-collection="work"]').isDisabled()).toBe(true);
    expect(await picker.locator('[data-collection="work"]').getAttribute("aria-checked")).toBe("true");
    await expect.poll(() => activeAttr(s.current, "data-collection")).toBe("default");
    await picker.locator('[data-collection="home"]').click();
    await expect.poll(() => argsOf(s.current, "items_move_items").length).toBe(1);
    expect(argsOf(s.current, "items_move_items")[0]!.request).toEqual({ collectionId: "home", itemIds: ["a"] });
  });

  it.each([
    ["opens the editor on the copy", { value: null }, null],
    ["a busy editor shows its text", { error: { kind: "items", status: 409, message: "Close the current focused editor first", httpStatus: 409 } }, "Close the current focused editor first."],
    ["another failure shows the generic text", { error: { kind: "items", status: 400, message: "Invalid copy ID", httpStatus: 400 } }, "Couldn't open the focused editor."],
  ] as const)("Edit in focused editor %s", async (_n, reply, toast) => {
    await openWindow(s.current, [copy("a")]);
    s.current.fake.script("open_focused_editor", reply as never);
    await card(s.current, "a").click({ button: "right", position: { x: 30, y: 30 } });
    await menu(s.current).locator('[data-action="editInFocusedEditor"]').click();
    await expect.poll(() => argsOf(s.current, "open_focused_editor")).toEqual([{ target: { kind: "edit", itemId: "a" } }]);
    if (toast) await s.current.page.getByText(toast, { exact: true }).waitFor();
  });

  it("a viewer's copy has neither Edit nor Delete", async () => {
    s.current.fake.items.collections = [{ id: "shared", name: "Shared", role: "viewer", visibility: "shared", ownerId: "someone" }];
    await openWindow(s.current, [copy("v", { collectionId: "shared" })]);
    await card(s.current, "v").click({ button: "right", position: { x: 30, y: 30 } });
    const actions = await menu(s.current).locator("[data-action]").evaluateAll((els) => els.map((e) => e.getAttribute("data-action")));
    expect(actions).toContain("copy");
    expect(actions).not.toContain("edit");
    expect(actions).not.toContain("delete");
    expect(actions).not.toContain("moveToCollection");
  });
});

describe("what a card drag carries", () => {
  const s = useSession({ storage: ENTERED, files: true });

  const dragData = (s: Session, id: string) =>
    s.page.evaluate((itemId) => {
      const el = document.querySelector(`article[data-item-id="${itemId}"]`)!;
      const data = new DataTransfer();
      el.dispatchEvent(new DragEvent("dragstart", { bubbles: true, cancelable: true, dataTransfer: data }));
      return Object.fromEntries(data.types.map((t) => [t, data.getData(t)]));
    }, id);

  it("a rich copy: sanitised HTML, its text and the collection move", async () => {
    const rich = {
      version: 1,
      assets: [],
      items: [{ formats: [{ type: "public.html", status: "captured" }], text: "Hello", html: "<p>Hello<script>bad()</script></p>" }],
    };
    await openWindow(s.current, [copy("r", { text: null, richContent: rich })]);
    const r = await dragData(s.current, "r");
    expect(r["text/plain"]).toBe("Hello");
    expect(r["text/html"]).toContain("Hello");
    expect(r["text/html"]).not.toMatch(/script/u);
    expect(r["text/uri-list"]).toBeUndefined();
    expect(r["application/x-tandrill-collection-move"]).toBe(JSON.stringify({ itemIds: ["r"] }));
  });

  it("an image copy starts a native file drag, warmed by the press before it", async () => {
    const file = s.current.files.data("clipboard", "copies", "i", "pic1");
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, PNG);
    await openWindow(s.current, [copy("i", { text: null, contentType: "image", image: "asset:pic1" })]);
    const box = (await card(s.current, "i").boundingBox())!;
    await s.current.page.mouse.move(box.x + box.width / 2, box.y + box.height - 8);
    const before = s.current.fake.calls.length;
    await s.current.page.mouse.down();
    // The press reads the file's presence before any drag starts.
    await expect.poll(() => s.current.fake.calls.slice(before).some((c) => c.cmd.startsWith("plugin:fs|"))).toBe(true);
    expect(argsOf(s.current, "start_file_drag")).toEqual([]);
    await s.current.page.mouse.up();
    await dragData(s.current, "i");
    await expect.poll(() => argsOf(s.current, "start_file_drag").length).toBe(1);
    expect(argsOf(s.current, "start_file_drag")[0]).toEqual({
      itemId: "i",
      files: [{ assetId: "pic1", name: "image.png", localPath: "copies/i/pic1" }],
    });
  });
});
