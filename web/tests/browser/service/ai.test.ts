// AI actions, consent and chat in Chromium: the history window with the
// layout's AI layer over the real clients, the fake host for native commands
// and the fake remote service for the AI requests.
import { beforeEach, describe, expect, it } from "vitest";
import { fakeServiceLog, resetFakeService, scriptFakeService, type FakeRequest } from "../../../../tests/fake-service/control.mjs";
import { origin, useSession, type Session } from "../harness";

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

// The update notice asks for the update status whenever the history window opens; the AI requests are the rest.
const routesOf = (log: FakeRequest[]) => log.filter((r) => r.route !== "desktop/update-status").map((r) => `${r.method} ${r.route}`);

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

  it("the report button closes the chat and opens the bug report", async () => {
    const dialog = await openChat([copy("a")], ["a"]);
    const { page } = s.current;
    await dialog.getByRole("button", { name: "Report a harmful or inappropriate response" }).click();
    await expect.poll(() => page.evaluate(() => (document.getElementById("chat-dialog") as HTMLDialogElement | null)?.open ?? false)).toBe(false);
    await expect.poll(() => page.evaluate(() => (document.getElementById("bug-report-dialog") as HTMLDialogElement | null)?.open)).toBe(true);
  });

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

describe("automatic enrichment of a capture", () => {
  const s = useSession({ storage: { ...ENTERED, auto_tagging: "true" } });
  const UNTYPED = { text: "hello there", image: null, richContent: null, captureId: null, localAssets: {}, files: null, sourceApp: null };

  async function capture(text: string) {
    const { fake } = s.current;
    await expect.poll(() => fake.listenerCount("copyCreated")).toBe(1);
    await fake.emit("copyCreated", { ...UNTYPED, text });
    await expect.poll(() => fake.callsOf("items_create").length).toBe(1);
    return (fake.callsOf("items_create")[0]!.args.item as { id: string }).id;
  }

  it("with consent, classify and enrich go out together; the card shows placeholders, then the applied tags", async () => {
    await openWindow(s.current, [copy("a")]);
    await allowAi(s.current, "a");
    // Held answers keep both requests open, so they can be seen in flight at the same time.
    await scriptFakeService("device-ai/actions/classify", [{ body: { type: null }, delay: 3000 }]);
    await scriptFakeService("device-ai/actions/enrich", [{ body: { language: "en", tags: ["greeting"] }, delay: 3000 }]);
    const id = await capture("hello there");
    const readAt = s.current.fake.items.get(id)!.updatedAt;
    const card = s.current.page.locator(`article[data-item-id="${id}"]`);
    await expect.poll(async () => routesOf(await fakeServiceLog()).filter((r) => r.includes("device-ai/actions/"))).toEqual([
      "POST device-ai/actions/classify",
      "POST device-ai/actions/enrich",
    ]);
    await expect.poll(() => card.locator("[data-tags-loading]").count()).toBe(1);
    expect(s.current.fake.callsOf("items_apply_ai_enrichment")).toEqual([]);

    await expect.poll(() => s.current.fake.callsOf("items_apply_ai_enrichment").length, { timeout: 10_000 }).toBe(1);
    expect(s.current.fake.callsOf("items_apply_ai_enrichment")[0]!.args.input).toEqual({
      itemId: id,
      expectedText: "hello there",
      expectedUpdatedAt: readAt,
      contentType: null,
      language: "en",
      tags: ["greeting"],
    });
    await expect.poll(() => card.locator('[data-tag="greeting"]').count()).toBe(1);
    expect(await card.locator("[data-tags-loading]").count()).toBe(0);
  });

  it("without consent nothing is sent", async () => {
    await openWindow(s.current, [copy("a")]);
    const id = await capture("hello there");
    await s.current.page.locator(`article[data-item-id="${id}"]`).waitFor();
    expect(routesOf(await fakeServiceLog()).filter((r) => r.includes("device-ai/actions/"))).toEqual([]);
    expect(s.current.fake.callsOf("items_apply_ai_enrichment")).toEqual([]);
    expect(await s.current.page.locator(`article[data-item-id="${id}"] [data-tags-loading]`).count()).toBe(0);
  });
});

describe("a result outside the list", () => {
  const s = useSession({ storage: ENTERED });

  it("shows the card's status while it runs; unlisted after 3,000 ms, its toast offers Open, which peeks at it", async () => {
    const { page } = s.current;
    // The tag filter leaves the new copy, which has no tags, out of the list.
    s.current.fake.items.seed([copy("a", { tags: ["kept"] })] as never);
    s.current.fake.script("set_device_ai_token", { value: null });
    await page.goto(`${origin()}/fixtures/history.html?service=1&filter=${encodeURIComponent(JSON.stringify({ tags: ["kept"] }))}`);
    await page.locator('article[data-item-id="a"]').waitFor();
    await allowAi(s.current, "a");
    await page.clock.install();
    await scriptFakeService("device-ai/actions/rephrase", [{ body: { text: "Rephrased elsewhere" }, delay: 1500 }]);
    await page.locator('article[data-item-id="a"] [data-action="menu"]').click();
    await page.locator('[data-action="rephrase"]').click();
    const status = page.locator('article[data-item-id="a"] .card-status');
    await expect.poll(() => status.textContent()).toBe("Rephrasing…");
    await expect.poll(() => s.current.fake.callsOf("items_create").length, { timeout: 10_000 }).toBe(1);
    await expect.poll(() => status.textContent()).toBe("");
    const created = (s.current.fake.callsOf("items_create")[0]!.args.item as { id: string }).id;

    const open = page.locator("[data-sonner-toast]").getByRole("button", { name: "Open", exact: true });
    await expect
      .poll(async () => {
        await page.clock.runFor(500);
        return open.count();
      }, { timeout: 10_000 })
      .toBe(1);
    expect(await page.locator(`[role=feed] article[data-item-id="${created}"]`).count()).toBe(0);
    await open.click();
    await page.locator("#peek-dialog").getByText("Rephrased elsewhere").waitFor();
  });
});

describe("a long chat reply", () => {
  const s = useSession({ storage: ENTERED });

  it("scrolled more than 50 px up from the end offers to scroll to the latest message", async () => {
    await openWindow(s.current, [copy("a")]);
    await allowAi(s.current, "a");
    const { page } = s.current;
    await page.evaluate(() => (window as unknown as { __setSelection(v: unknown): void }).__setSelection({ isAllChecked: false, checked: ["a"], excluded: [] }));
    await page.getByRole("button", { name: "Chat" }).click();
    const dialog = page.locator("#chat-dialog");
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Message the assistant");
    await scriptFakeService("device-ai/actions/chat", [{ chunks: Array.from({ length: 60 }, (_, i) => `Line ${i}\n\n`) }]);
    await page.keyboard.type("Tell me a lot");
    await page.keyboard.press("Enter");
    await dialog.getByText("Line 59").waitFor();
    const messages = dialog.locator("[data-chat-messages]");
    const latest = dialog.getByRole("button", { name: "Scroll to latest message" });
    expect(await latest.count()).toBe(0);

    await messages.evaluate((el) => (el.scrollTop = el.scrollHeight - el.clientHeight - 40));
    // Two frames let the scroll event reach the dialog before the button is looked for.
    await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
    expect(await latest.count()).toBe(0);
    // The reply's last updates may still follow it to the end; scrolling again each time outlasts them.
    await expect
      .poll(async () => {
        await messages.evaluate((el) => (el.scrollTop = el.scrollHeight - el.clientHeight - 200));
        return latest.count();
      })
      .toBe(1);
    await latest.click();
    await expect.poll(() => latest.count()).toBe(0);
    expect(await messages.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight)).toBeLessThanOrEqual(1);
  });
});
