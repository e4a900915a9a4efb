// AI actions, consent and chat in Chromium: the history window with the
// layout's AI layer over the real clients, the fake host for native commands
// and the fake remote service for the AI requests.
import { beforeEach, describe, expect, it } from "vitest";
import { fakeServiceLog, resetFakeService, scriptFakeService, type FakeRequest } from "../../../tests/fake-service/control.mjs";
import { origin, useSession, type Session } from "./harness";

const ENTERED = { "tandrill.entry": '"local"', shortcut: '"CONTROL+SHIFT+V"' };
const CREATED = "2026-12-27T09:00:00.000Z";
const PNG_B64 = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==";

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

async function openWindow(s: Session, items: ReturnType<typeof copy>[]) {
  s.fake.items.seed(items as never);
  s.fake.script("set_device_ai_token", { value: null }).script("plugin:opener|open_url", { value: null });
  await s.page.goto(`${origin()}/fixtures/history.html?service=1&filter=${encodeURIComponent(JSON.stringify({}))}`);
  await s.page.waitForFunction((n) => document.querySelectorAll("[role=feed] article").length >= n, Math.min(items.length, 3));
}

const routesOf = (log: FakeRequest[]) => log.map((r) => `${r.method} ${r.route}`);

async function allowAi(s: Session, id: string) {
  const { page } = s;
  await page.locator(`article[data-item-id="${id}"] [data-action="menu"]`).click();
  await page.locator('[data-action="allowAi"]').click();
  const dialog = page.locator("#ai-consent-dialog");
  await expect.poll(() => dialog.evaluate((d: HTMLDialogElement) => d.open)).toBe(true);
  await dialog.getByRole("button", { name: "Allow AI features" }).last().click();
  await expect.poll(() => dialog.evaluate((d: HTMLDialogElement) => d.open)).toBe(false);
}

beforeEach(() => resetFakeService());

describe("consent and item actions", () => {
  const s = useSession({ storage: ENTERED });

  it("allowing while signed out enrols, then posts the consent version; Rephrase creates a linked copy", async () => {
    await openWindow(s.current, [copy("a", { sourceApp: { name: "Editor", bundleId: null } })]);
    await allowAi(s.current, "a");
    const routes = routesOf(await fakeServiceLog());
    expect(routes.filter((r) => r.startsWith("POST"))).toEqual(["POST device-ai/enrollment", "POST device-ai/consent"]);

    await s.current.page.locator('article[data-item-id="a"] [data-action="menu"]').click();
    await s.current.page.locator('[data-action="rephrase"]').click();
    await expect.poll(() => s.current.fake.callsOf("items_create").length).toBe(1);
    expect(s.current.fake.callsOf("items_create")[0]!.args.item).toMatchObject({
      source: "manual",
      text: "Rephrased: text of a",
      derivationKind: "rephrased",
      sourceItemId: "a",
      sourceApp: { name: "Editor" },
    });
  });

  it("translating to French sends the picker entry and stores the code", async () => {
    await openWindow(s.current, [copy("a")]);
    await allowAi(s.current, "a");
    const { page } = s.current;
    await page.locator('article[data-item-id="a"] [data-action="menu"]').click();
    await page.locator('[data-action="translate"]').click();
    await page.locator('[data-picker="translate"] [data-language="fr"]').click();
    await expect.poll(() => s.current.fake.callsOf("items_create").length).toBe(1);
    const sent = (await fakeServiceLog()).find((r) => r.route === "device-ai/actions/translate");
    expect(sent?.body).toEqual({ text: "text of a", lang: { flag: expect.any(String), code: "fr" } });
    expect(s.current.fake.callsOf("items_create")[0]!.args.item).toMatchObject({ derivationKind: "translated_text", targetLanguage: "fr" });
  });
});

describe("a failed grant", () => {
  const s = useSession({ storage: ENTERED });

  it("keeps the dialog open with its error, and nothing but the enrolment is sent", async () => {
    await openWindow(s.current, [copy("a")]);
    await scriptFakeService("device-ai/enrollment", [{ status: 500 }]);
    const { page } = s.current;
    await page.locator('article[data-item-id="a"] [data-action="menu"]').click();
    await page.locator('[data-action="allowAi"]').click();
    const dialog = page.locator("#ai-consent-dialog");
    await dialog.getByRole("button", { name: "Allow AI features" }).last().click();
    await expect.poll(() => dialog.getByRole("alert").textContent()).toBe("Could not allow AI features. Try again.");
    expect(await dialog.evaluate((d: HTMLDialogElement) => d.open)).toBe(true);
    expect(routesOf(await fakeServiceLog())).toEqual(["POST device-ai/enrollment"]);
    await dialog.getByRole("button", { name: "Not now" }).click();
    await expect.poll(() => dialog.evaluate((d: HTMLDialogElement) => d.open)).toBe(false);
  });
});

describe("chat", () => {
  const s = useSession({ storage: ENTERED });

  async function openChat(items: ReturnType<typeof copy>[], checked: string[]) {
    await openWindow(s.current, items);
    await allowAi(s.current, items[0]!.id);
    const { page } = s.current;
    await page.evaluate((ids) => (window as unknown as { __setSelection(v: unknown): void }).__setSelection({ isAllChecked: false, checked: ids, excluded: [] }), checked);
    await page.getByRole("button", { name: "Chat" }).click();
    const dialog = page.locator("#chat-dialog");
    await expect.poll(() => dialog.evaluate((d: HTMLDialogElement) => d.open)).toBe(true);
    return dialog;
  }

  it("sends the selection with its context; the reply renders as markdown with only safe images; links go to the opener", async () => {
    const dialog = await openChat([copy("a"), copy("b"), copy("c"), copy("d")], ["a", "b", "c"]);
    const { page } = s.current;
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Message the assistant");
    await scriptFakeService("device-ai/actions/chat", [
      {
        chunks: ["**bold** reply ", `![ok](data:image/png;base64,${PNG_B64}) `, "![bad](https://example.com/x.png) ", "[a link](https://example.com/page)"],
      },
    ]);
    await page.keyboard.type("What are these?");
    await page.keyboard.press("Enter");
    await expect.poll(() => dialog.locator("strong").count()).toBe(1);
    const sent = (await fakeServiceLog()).find((r) => r.route === "device-ai/actions/chat")!.body as Record<string, unknown>;
    expect(sent).toMatchObject({
      itemIds: ["a", "b", "c"],
      all: false,
      excludedItemIds: [],
      filter: { search: "*" },
      context: { text: "Copy a\n\ntext of a\n\nCopy b\n\ntext of b\n\nCopy c\n\ntext of c", images: [] },
    });
    expect(Array.isArray(sent.messages)).toBe(true);
    await expect.poll(() => dialog.locator('[data-role="assistant"] img').count()).toBe(1);
    expect(await dialog.locator('[data-role="assistant"] img').getAttribute("src")).toMatch(/^data:image\/png/);
    const before = page.url();
    await dialog.getByRole("link", { name: "a link" }).click();
    await expect.poll(() => s.current.fake.callsOf("plugin:opener|open_url").map((c) => c.args.url)).toEqual(["https://example.com/page"]);
    expect(page.url()).toBe(before);
  });

  it("101 checked copies fail before any request", async () => {
    const many = Array.from({ length: 101 }, (_, i) => copy(`c${String(i).padStart(3, "0")}`));
    await openChat(many, many.map((c) => c.id));
    const { page } = s.current;
    await page.keyboard.type("Hello");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.getByText("Select fewer copies for chat").count()).toBe(1);
    expect(routesOf(await fakeServiceLog())).not.toContain("POST device-ai/actions/chat");
  });

  it("closing while a reply is awaited stops it without a notice", async () => {
    await openChat([copy("a")], ["a"]);
    const { page } = s.current;
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Message the assistant");
    await scriptFakeService("device-ai/actions/chat", [{ chunks: ["late"], delay: 5000 }]);
    await page.keyboard.type("Hello");
    await page.keyboard.press("Enter");
    await expect.poll(async () => routesOf(await fakeServiceLog())).toContain("POST device-ai/actions/chat");
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator("#chat-dialog[open]").count()).toBe(0);
    // The abort reaches the chat client at once; give its error handler a moment to (wrongly) speak.
    await page.waitForTimeout(1000);
    expect(await page.getByText("Something went wrong. Please try again later.").count()).toBe(0);
  });
});
