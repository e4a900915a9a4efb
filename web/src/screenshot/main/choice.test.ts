import { describe, expect, it, vi } from "vitest";
import { HttpRequestError } from "../../api/client";
import { historyCatalog } from "../../i18n/history";
import type { Item } from "../../lib/item";
import { createChoiceHandler, MAX_SCREENSHOT_BYTES, type ChoiceDeps } from "./choice";

const t = historyCatalog.translator({ locale: "en" });

function setup(overrides: Partial<ChoiceDeps> = {}, ai: Partial<ReturnType<ChoiceDeps["ai"]>> = {}) {
  const log: string[] = [];
  let ids = 0;
  const png = new Uint8Array([1, 2, 3]);
  const deps: ChoiceDeps = {
    screenshot: {
      crop: vi.fn(async () => {
        log.push("crop");
        return png.buffer.slice(0);
      }),
      endCapture: vi.fn(async (options) => {
        log.push(`end ${JSON.stringify(options)}`);
      }),
    },
    local: {
      put: vi.fn(async (copy: string, asset: string, blob: Blob) => {
        log.push(`put ${copy}/${asset} ${blob.size}`);
      }),
      deleteItem: vi.fn(async (copy: string) => {
        log.push(`delete ${copy}`);
      }),
    },
    createItem: vi.fn(async (item) => {
      log.push(`create ${item.id} ${item.image ?? item.text}`);
      return { ...item } as unknown as Item;
    }),
    getItem: vi.fn(async (id) => ({ id }) as unknown as Item),
    copy: vi.fn(async (item: Item) => {
      log.push(`copy ${item.id}`);
    }),
    ai: () => ({
      hasClient: true,
      ocr: true,
      describeImage: true,
      consentGranted: true,
      run: vi.fn(async () => ({ text: "seen" })),
      refreshConsent: vi.fn(async () => false),
      ...ai,
    }),
    openConsent: vi.fn(() => log.push("consent dialog")),
    signal: () => new AbortController().signal,
    enrichment: () => null,
    newId: () => `id-${++ids}`,
    renderMarkup: vi.fn(async () => new Uint8Array([9, 9])),
    pending: { add: (e) => log.push(`pending+ ${e.id} ${e.kind}`), remove: (id) => log.push(`pending- ${id}`) },
    toast: {
      success: (m) => log.push(`success ${m}`),
      warning: (m) => log.push(`warning ${m}`),
      error: (m) => log.push(`error ${m}`),
    },
    t,
    ...overrides,
  };
  return { deps, log, handle: createChoiceHandler(deps) };
}

const crop = { sx: 0, sy: 0, width: 2, height: 2 };
const markup = { annotations: [{ id: "annotation-1", kind: "step", color: "#FF3B30", size: "medium", at: { x: 1, y: 1 }, number: 1 }], selection: { x: 0, y: 0, width: 1, height: 1 } };

describe("the screenshot choice", () => {
  it("save: ends keeping the pixels, stores the crop unchanged, creates, copies and toasts", async () => {
    const { log, handle } = setup();
    await handle({ action: "save", crop, markup: null });
    expect(log).toEqual([
      "pending+ id-1 save",
      'end {"keepPixels":true}',
      "crop",
      "put id-1/id-2 3",
      "create id-1 asset:id-2",
      "copy id-1",
      "success Screenshot saved and copied",
      "pending- id-1",
    ]);
  });

  it("burns valid markup in, and refuses malformed markup without saving", async () => {
    const ok = setup();
    await ok.handle({ action: "save", crop, markup });
    expect(ok.log).toContain("put id-1/id-2 2");
    const bad = setup();
    await bad.handle({ action: "save", crop, markup: { ...markup, selection: { x: 0, y: 0, width: 0, height: 1 } } });
    expect(bad.log.filter((l) => l.startsWith("put") || l.startsWith("create"))).toEqual([]);
    expect(bad.log).toContain("error Couldn't save screenshot");
    expect(bad.log.at(-1)).toBe("pending- id-1");
  });

  it("a too large PNG creates nothing; a failed create removes the assets; a failed copy warns", async () => {
    const big = setup({ renderMarkup: async () => new Uint8Array(MAX_SCREENSHOT_BYTES + 1) });
    await big.handle({ action: "save", crop, markup });
    expect(big.log.filter((l) => l.startsWith("put") || l.startsWith("create"))).toEqual([]);
    expect(big.log).toContain("error Selection too large to save");

    const failing = setup({ createItem: async () => Promise.reject(new Error("disk full")) });
    await failing.handle({ action: "save", crop, markup: null });
    expect(failing.log).toEqual(expect.arrayContaining(["delete id-1", "error Couldn't save screenshot"]));

    const noCopy = setup({ copy: async () => Promise.reject(new Error("no clipboard")) });
    await noCopy.handle({ action: "save", crop, markup: null });
    expect(noCopy.log).toContain("warning Screenshot saved, but it couldn't be copied");
    const cannot = setup({ copy: null });
    await cannot.handle({ action: "save", crop, markup: null });
    expect(cannot.log).toContain("success Screenshot saved");
  });

  it.each([
    { name: "extract without consent", action: "extract", ai: { consentGranted: false }, want: ['end {"keepPixels":false}', "consent dialog"] },
    { name: "describe without consent", action: "describe", ai: { consentGranted: false }, want: ['end {"keepPixels":false}', "consent dialog"] },
    { name: "extract with ocr off", action: "extract", ai: { ocr: false, consentGranted: false }, want: ['end {"keepPixels":false}'] },
    { name: "describe with describeImage off", action: "describe", ai: { describeImage: false }, want: ['end {"keepPixels":false}'] },
    { name: "extract without a client", action: "extract", ai: { hasClient: false, consentGranted: false }, want: ['end {"keepPixels":false}'] },
  ])("$name ends the capture with no card and no crop", async ({ action, ai, want }) => {
    const { log, handle, deps } = setup({}, ai);
    await handle({ action, crop, markup: null });
    expect(log).toEqual(want);
    expect(deps.createItem).not.toHaveBeenCalled();
  });

  it("extract saves only the text under the pending id; describe saves the image, then its description", async () => {
    const extract = setup();
    await extract.handle({ action: "extract", crop, markup: null });
    expect(extract.log.filter((l) => l.startsWith("create") || l.startsWith("put"))).toEqual(["create id-1 seen"]);
    expect(extract.log).toContain("success Text extracted and saved");

    const describe = setup();
    await describe.handle({ action: "describe", crop, markup: null });
    expect(describe.log.filter((l) => l.startsWith("create"))).toEqual(["create id-1 asset:id-2", "create id-3 seen"]);
    expect(describe.deps.createItem).toHaveBeenLastCalledWith(expect.objectContaining({ derivationKind: "image_description", sourceItemId: "id-1" }));

    const failed = setup({}, { run: async () => Promise.reject(new Error("500")) });
    await failed.handle({ action: "describe", crop, markup: null });
    expect(failed.log).toContain("error Screenshot saved, but the description failed");
  });

  it("an abort while describing leaves the image copy and says nothing", async () => {
    const controller = new AbortController();
    const { log, handle } = setup(
      { signal: () => controller.signal },
      {
        run: async () => {
          controller.abort();
          return { text: "late" };
        },
      },
    );
    await handle({ action: "describe", crop, markup: null });
    expect(log.filter((l) => l.startsWith("create"))).toEqual(["create id-1 asset:id-2"]);
    expect(log.some((l) => l.startsWith("error") || l.startsWith("success"))).toBe(false);
    expect(log.at(-1)).toBe("pending- id-1");
  });

  it("a consent refusal re-reads consent: still refused shows only the dialog, granted again shows the failure", async () => {
    const refused = () => Promise.reject(new HttpRequestError(403, "AI consent required"));
    const still = setup({}, { run: refused, refreshConsent: async () => false });
    await still.handle({ action: "extract", crop, markup: null });
    expect(still.log.filter((l) => !l.startsWith("pending") && l !== "crop" && !l.startsWith("end"))).toEqual(["consent dialog"]);
    expect(still.log.at(-1)).toBe("pending- id-1");

    const again = setup({}, { run: refused, refreshConsent: async () => true });
    await again.handle({ action: "extract", crop, markup: null });
    expect(again.log).toContain("error Couldn't extract text");
    expect(again.log).not.toContain("consent dialog");
  });
});
