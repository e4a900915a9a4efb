// The AI clients, the item actions and enrichment against a real fake service
// on a free port; the projection and the reply-image rule as tables.
import { afterAll, beforeAll, beforeEach, describe, expect, test } from "vitest";
import { createFakeService, type FakeService } from "../../../tests/fake-service/service.mjs";
import { createDefaultFormatRegistry } from "../formats";
import type { Item } from "../lib/item";
import { isAllowedMarkdownImage } from "../history/preview/markdown-image";
import { createApiClient } from "../api/client";
import { createAccountAiClient, createDeviceAiClient, type DeviceTokenStore, type EnrichmentInput } from "./client";
import { createEnrichment } from "./enrich";
import { createAiItemActions, NO_TEXT_DETECTED } from "./item-actions";
import { IMAGE_TOO_LARGE } from "./images";
import { buildAiProjection } from "./projection";
import type { RunningAiAction } from "./runner";

const registry = createDefaultFormatRegistry(null, () => undefined);

describe("buildAiProjection", () => {
  const cases: [string, Item, string][] = [
    ["plain text is trimmed", { id: "c1", text: "  hello \n" }, "Copy c1\n\nhello"],
    ["blank plain text adds nothing", { id: "c2", text: "   " }, "Copy c2"],
    [
      "edited rich text replaces the items",
      {
        id: "c3",
        text: " changed ",
        richContent: { version: 1, textEdited: true, assets: [], items: [{ formats: [{ type: "text/html", status: "captured" }], text: "old" }] },
      },
      "Copy c3\n\nEdited text:\nchanged",
    ],
    [
      "rich items with their labels, readable parts and image notes",
      {
        id: "c4",
        text: "a",
        richContent: {
          version: 1,
          assets: [{ id: "img1", kind: "preview", contentType: "image/png", byteLength: 3 }],
          items: [
            { formats: [{ type: "text/plain", status: "captured" }, { type: "text/html", status: "captured" }], text: " hi ", html: "<b>hi</b>" },
            { formats: [{ type: "image/png", status: "captured" }], images: ["img1"] },
          ],
        },
      },
      "Copy c4\n\nItem 1:\nplain-text\nhtml\nhi\n\nItem 2:\nimage\nImage preview available.",
    ],
    [
      "unreadable formats are named, or unknown",
      {
        id: "c5",
        richContent: {
          version: 1,
          assets: [],
          items: [{ formats: [{ type: "application/x-vendor", status: "captured" }, { type: "application/x-other", status: "unavailable" }] }, { formats: [] }],
        },
      },
      "Copy c5\n\nItem 1:\nUnreadable native formats: application/x-vendor, application/x-other\n\nItem 2:\nUnreadable native formats: unknown",
    ],
    ["rich content without items keeps its text", { id: "c6", text: " t ", richContent: { version: 1, assets: [], items: [] } }, "Copy c6\n\nt"],
  ];
  test.each(cases)("%s", (_name, item, expected) => {
    expect(buildAiProjection(item, registry)).toBe(expected);
  });
});

describe("reply images", () => {
  const cases: [string, boolean][] = [
    ["DATA:image/png;base64,iVBORw0KGgo=", true],
    ["img/a.png", true],
    ["//x", false],
    ["https:x", false],
    ["a\\b", false],
    ["%5C", false],
    ["%E0%A4%A", false],
    ["a\u007fb.png", false],
    ["a b.png", false],
  ];
  test.each(cases)("%j → %s", (src, shown) => {
    expect(isAllowedMarkdownImage(src)).toBe(shown);
  });
});

let service: FakeService;
let origin: string;
beforeAll(async () => {
  service = createFakeService();
  origin = `http://127.0.0.1:${await service.listen(0)}`;
});
afterAll(() => service.close());
beforeEach(() => control("POST", "reset", {}));

async function control(method: string, path: string, body?: unknown): Promise<unknown> {
  const res = await fetch(`${origin}/__control/${path}`, {
    method,
    headers: { "Content-Type": "application/json" },
    ...(body === undefined ? {} : { body: JSON.stringify(body) }),
  });
  return res.json();
}
const script = (route: string, answers: unknown[]) => control("POST", "script", { route, answers });
const log = async () => (await control("GET", "log")) as { method: string; route: string; body: unknown; cookie: string | null }[];

function memoryTokens(options: { failSet?: boolean } = {}): DeviceTokenStore & { stored: string | null } {
  const t = {
    stored: null as string | null,
    get: async () => t.stored,
    set: async (token: string) => {
      if (options.failSet) throw new Error("no secret store");
      t.stored = token;
    },
  };
  return t;
}

function deviceClient(tokens = memoryTokens(), extra: { log?: (m: string, e: unknown) => void; applied?: EnrichmentInput[] } = {}) {
  return createDeviceAiClient({
    serviceOrigin: origin,
    tokens,
    applyEnrichment: async (input) => void extra.applied?.push(input),
    ...(extra.log ? { log: extra.log } : {}),
  });
}

describe("device client", () => {
  test("granting while signed out enrols first, then posts the version; concurrent grants share one enrolment", async () => {
    const client = deviceClient();
    expect(await client.consent.get()).toMatchObject({ status: "unknown", version: null });
    const [a, b] = await Promise.all([client.consent.grant("v7"), client.consent.grant("v7")]);
    expect(a).toEqual({ status: "granted", version: "v7" });
    expect(b).toEqual(a);
    const routes = (await log()).map((r) => `${r.method} ${r.route}`);
    expect(routes).toEqual(["POST device-ai/enrollment", "POST device-ai/consent", "POST device-ai/consent"]);
    expect((await log()).find((r) => r.route === "device-ai/enrollment")?.body).toEqual({});
    expect((await log()).every((r) => r.cookie === null)).toBe(true);
  });

  test("a grant without a known version asks the service for it after enrolling", async () => {
    const client = deviceClient();
    await expect(client.consent.grant(null)).resolves.toEqual({ status: "granted", version: "2026-01" });
    expect((await log()).map((r) => `${r.method} ${r.route}`)).toEqual([
      "POST device-ai/enrollment",
      "GET device-ai/consent",
      "POST device-ai/consent",
    ]);
  });

  test("a token the secret store refuses is kept for the page and the failure logged once", async () => {
    const logged: string[] = [];
    const client = deviceClient(memoryTokens({ failSet: true }), { log: (m) => logged.push(m) });
    await client.consent.grant("v1");
    await expect(client.run("rephrase", { text: "x" })).resolves.toEqual({ text: "Rephrased: x" });
    expect(logged).toEqual(["Device AI token could not be stored:"]);
  });

  test("a stored token is reused; a failed read is tried again at the next request", async () => {
    const first = deviceClient();
    await first.consent.grant("v1");
    let fail = true;
    const stored = (await log()).length;
    const tokens: DeviceTokenStore = {
      get: async () => {
        if (fail) throw new Error("locked");
        return (await control("GET", "tokens") as { device: string[] }).device[0] ?? null;
      },
      set: async () => undefined,
    };
    const second = deviceClient(tokens as ReturnType<typeof memoryTokens>);
    await expect(second.run("rephrase", { text: "x" })).rejects.toMatchObject({ status: 401 });
    fail = false;
    await expect(second.run("rephrase", { text: "x" })).resolves.toEqual({ text: "Rephrased: x" });
    expect((await log()).slice(stored).some((r) => r.route.endsWith("enrollment"))).toBe(false);
  });

  test("chat without a token answers 401 without sending", async () => {
    const response = await deviceClient().streamChat({ messages: [], context: { text: "", images: [] } });
    expect(response.status).toBe(401);
    expect(await log()).toEqual([]);
  });
});

describe("account client", () => {
  test("consent and actions go through the session's token on the account routes", async () => {
    await control("POST", "sessions", { token: "session-1", userId: "user-1" });
    const http = createApiClient({ baseURL: origin, getToken: () => "session-1" });
    const client = createAccountAiClient(http);
    expect((await client.consent.get()).status).not.toBe("granted");
    await expect(client.consent.grant("v3")).resolves.toEqual({ status: "granted", version: "v3" });
    await expect(client.run("rephrase", { text: "hi" })).resolves.toEqual({ text: "Rephrased: hi" });
    const chat = await client.streamChat({ messages: [], context: { text: "", images: [] } });
    expect(chat.headers.get("x-vercel-ai-ui-message-stream")).toBe("v1");
    await chat.text();
    expect((await log()).map((r) => `${r.method} ${r.route}`)).toEqual([
      "GET ai-consent",
      "POST ai-consent",
      "POST device-ai/actions/rephrase",
      "POST device-ai/actions/chat",
    ]);
  });
});

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);

interface Harness {
  items: Map<string, Item>;
  assets: Map<string, Blob>;
  created: Item[];
  errors: string[];
  consentOpened: number;
  running: RunningAiAction[][];
  scope: string;
  granted: boolean;
  actions: ReturnType<typeof createAiItemActions>;
  done: Promise<void>;
}

async function harness(): Promise<Harness> {
  const client = deviceClient();
  await client.consent.grant("v1");
  let settle: () => void = () => undefined;
  const h: Harness = {
    items: new Map(),
    assets: new Map(),
    created: [],
    errors: [],
    consentOpened: 0,
    running: [],
    scope: "device:true",
    granted: true,
    actions: null as unknown as Harness["actions"],
    done: new Promise((ok) => (settle = ok)),
  };
  let n = 0;
  h.actions = createAiItemActions({
    client: () => client,
    scope: () => h.scope,
    consentGranted: () => h.granted,
    enabled: () => true,
    openConsent: () => {
      h.consentOpened += 1;
    },
    refreshConsent: async () => (await client.consent.get()).status === "granted",
    getItem: async (id) => {
      const item = h.items.get(id);
      if (!item) throw new Error("missing");
      return item;
    },
    createItem: async (item) => {
      h.created.push(item as unknown as Item);
      return item as unknown as Item;
    },
    readAsset: async (copyId, assetId) => h.assets.get(`${copyId}/${assetId}`) ?? null,
    newId: () => `new-${++n}`,
    hostKind: "desktop",
    analytics: () => undefined,
    onRunningChange: (running) => {
      h.running.push([...running]);
      if (running.length === 0) settle();
    },
    onCreated: () => undefined,
    onError: (message) => h.errors.push(message),
  });
  return h;
}

const imageCopy = (id: string, assetIds: string[]): Item => ({
  id,
  text: "",
  richContent: {
    version: 1,
    assets: assetIds.map((a) => ({ id: a, kind: "preview" as const, contentType: "image/png", byteLength: 11 })),
    items: [{ formats: [{ type: "image/png", status: "captured" }], images: assetIds }],
  },
});

describe("item actions", () => {
  test("rephrase creates a linked copy; a second start while it runs is ignored", async () => {
    const h = await harness();
    h.items.set("src", { id: "src", text: "hello there", sourceApp: { name: "Editor" } });
    h.actions.start("rephrase", "src");
    h.actions.start("rephrase", "src");
    expect(h.actions.isRunning("rephrase", "src")).toBe(true);
    await h.done;
    expect(h.created).toEqual([
      expect.objectContaining({
        id: "new-1",
        source: "manual",
        text: "Rephrased: hello there",
        sourceApp: { name: "Editor" },
        derivationKind: "rephrased",
        sourceItemId: "src",
        targetLanguage: null,
      }),
    ]);
    expect((await log()).filter((r) => r.route === "device-ai/actions/rephrase")).toHaveLength(1);
  });

  test("translate sends the picker entry and stores the bare code", async () => {
    const h = await harness();
    h.items.set("src", { id: "src", text: "hello" });
    h.actions.start("translate", "src", { lang: { flag: "🇫🇷", code: "fr" } });
    await h.done;
    expect((await log()).find((r) => r.route === "device-ai/actions/translate")?.body).toEqual({ text: "hello", lang: { flag: "🇫🇷", code: "fr" } });
    expect(h.created[0]).toMatchObject({ derivationKind: "translated_text", targetLanguage: "fr" });
  });

  const ocrCases: [string, unknown[], { text?: string; error?: string }][] = [
    ["the first image without text is skipped", [{ status: 422 }, { body: { text: "second" } }], { text: "second" }],
    ["no image with text fails", [{ status: 422 }, { status: 422 }], { error: NO_TEXT_DETECTED }],
  ];
  test.each(ocrCases)("OCR: %s", async (_name, answers, outcome) => {
    const h = await harness();
    h.items.set("img", imageCopy("img", ["a1", "a2"]));
    h.assets.set("img/a1", new Blob([PNG], { type: "image/png" }));
    h.assets.set("img/a2", new Blob([PNG], { type: "image/png" }));
    await script("device-ai/actions/ocr", answers);
    h.actions.start("ocr", "img");
    await h.done;
    if (outcome.text) expect(h.created.map((c) => [c.text, c.derivationKind])).toEqual([[outcome.text, "ocr_extracted"]]);
    else expect([h.created, h.errors]).toEqual([[], [outcome.error]]);
  });

  test("an image over the limit fails before anything is sent", async () => {
    const h = await harness();
    const sent = (await log()).length;
    h.items.set("big", imageCopy("big", ["a1"]));
    h.assets.set("big/a1", new Blob([PNG, new Uint8Array(4 * 1024 * 1024)], { type: "image/png" }));
    h.actions.start("describe", "big");
    await h.done;
    expect(h.errors).toEqual([IMAGE_TOO_LARGE]);
    expect((await log()).length).toBe(sent);
  });

  test("a scope change during a run drops its result: no copy, no message", async () => {
    const h = await harness();
    h.items.set("src", { id: "src", text: "x" });
    await script("device-ai/actions/rephrase", [{ delay: 300, body: { text: "late" } }]);
    h.actions.start("rephrase", "src");
    h.scope = "user-1:true";
    h.actions.syncScope();
    expect(h.running.at(-1)).toEqual([]);
    await new Promise((ok) => setTimeout(ok, 400));
    expect([h.created, h.errors]).toEqual([[], []]);
  });

  test("a 403 after consent was withdrawn at the service opens the consent dialog", async () => {
    const h = await harness();
    h.items.set("src", { id: "src", text: "x" });
    const token = ((await control("GET", "tokens")) as { device: string[] }).device[0];
    await control("POST", "consent", { token, status: "revoked" });
    h.actions.start("rephrase", "src");
    await h.done;
    expect([h.consentOpened, h.errors, h.created]).toEqual([1, [], []]);
  });

  test("without consent nothing is sent and the dialog opens", async () => {
    const h = await harness();
    h.granted = false;
    const sent = (await log()).length;
    h.items.set("src", { id: "src", text: "x" });
    h.actions.start("rephrase", "src");
    expect(h.consentOpened).toBe(1);
    expect((await log()).length).toBe(sent);
  });
});

describe("enrichment", () => {
  async function setup(granted = true) {
    const applied: EnrichmentInput[] = [];
    const client = deviceClient(memoryTokens(), { applied });
    if (granted) await client.consent.grant("v1");
    const tagged: string[] = [];
    const logged: unknown[] = [];
    const items = new Map<string, Item>();
    const enrich = createEnrichment({
      client: () => (granted ? client : null),
      registry,
      getItem: async (id) => items.get(id)!,
      readAsset: async () => null,
      apply: (input) => client.applyEnrichment(input),
      beingTagged: { add: (id) => tagged.push(`+${id}`), remove: (id) => tagged.push(`-${id}`) },
      refreshConsent: async () => true,
      log: (_m, e) => logged.push(e),
    });
    return { enrich, items, applied, tagged, logged };
  }

  test("classify and enrich go out together and the apply carries what was read", async () => {
    const s = await setup();
    const at = Date.UTC(2026, 0, 2, 3, 4, 5);
    s.items.set("c", { id: "c", text: "const x = 1;", updatedAt: at });
    await script("device-ai/actions/classify", [{ delay: 100, body: { type: "code" } }]);
    await script("device-ai/actions/enrich", [{ body: { language: "typescript", tags: ["js", "snippet"] } }]);
    await s.enrich({ id: "c" }, { classify: true });
    const routes = (await log()).map((r) => r.route).filter((r) => r.startsWith("device-ai/actions/"));
    expect(routes.sort()).toEqual(["device-ai/actions/classify", "device-ai/actions/enrich"]);
    expect(s.applied).toEqual([
      {
        itemId: "c",
        expectedText: "const x = 1;",
        expectedUpdatedAt: new Date(at).toISOString(),
        contentType: "code",
        language: "typescript",
        tags: ["js", "snippet"],
      },
    ]);
    expect(s.tagged).toEqual(["+c", "-c"]);
  });

  test("a copy without updatedAt is skipped, and the being-tagged entry still removed", async () => {
    const s = await setup();
    s.items.set("c", { id: "c", text: "x" });
    await s.enrich({ id: "c" }, { classify: true });
    expect([s.applied, s.tagged]).toEqual([[], ["+c", "-c"]]);
  });

  test("a failed enrich still applies the classify answer, then is logged", async () => {
    const s = await setup();
    s.items.set("c", { id: "c", text: "x", updatedAt: 5 });
    await script("device-ai/actions/classify", [{ body: { type: "link" } }]);
    await script("device-ai/actions/enrich", [{ status: 500 }]);
    await s.enrich({ id: "c" }, { classify: true });
    expect(s.applied).toEqual([expect.objectContaining({ contentType: "link", tags: [], language: null })]);
    expect(s.logged).toHaveLength(1);
  });

  test("without a client (no consent) nothing is sent", async () => {
    const s = await setup(false);
    s.items.set("c", { id: "c", text: "x", updatedAt: 5 });
    await s.enrich({ id: "c" }, { classify: true });
    expect([await log(), s.tagged]).toEqual([[], []]);
  });
});
