// @vitest-environment jsdom
import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { ClipboardAssetsProvider } from "../../assets/react";
import type { ClipboardAssets } from "../../assets/clipboard-assets";
import { createDefaultFormatRegistry } from "../../formats";
import { ItemPreview, type ItemPreviewProps } from "./ItemPreview";

afterEach(cleanup);

const registry = createDefaultFormatRegistry(null, () => undefined);
const assets = { readAsset: async () => null } as unknown as ClipboardAssets;

function preview(props: Omit<ItemPreviewProps, "registry" | "itemId">) {
  const { container } = render(
    <ClipboardAssetsProvider assets={assets}>
      <ItemPreview registry={registry} itemId="c1" {...props} />
    </ClipboardAssetsProvider>,
  );
  return container.querySelector("[data-preview]")!;
}

describe("ItemPreview", () => {
  it.each<[string, Omit<ItemPreviewProps, "registry" | "itemId">, string, string | null]>([
    ["plain text of another sub type", { text: "*not bold*", contentType: "text", subType: null }, "*not bold*", ".preview-text"],
    ["a files copy with nothing to show", { contentType: "files", files: [] }, "File details are unavailable for this item", ".preview-note"],
    [
      "rich content with an edited text shows the edit",
      { text: "edited", richContent: { version: 1, textEdited: true, assets: [], items: [{ formats: [], text: "old", html: "<b>old</b>" }] } },
      "edited",
      null,
    ],
    [
      "rich content no handler renders falls back with its format types",
      { richContent: { version: 1, assets: [], items: [{ formats: [{ type: "com.acme.thing", status: "captured" }] }, { formats: [{ type: "com.acme.thing", status: "captured" }, { type: "x-other", status: "captured" }] }] } },
      "Native content preserved; preview unavailablecom.acme.thing, x-other",
      ".preview-rich-fallback",
    ],
    ["OCR and description blocks come last", { text: "t", contentType: "text", ocr: ["seen text"], description: "a cat" }, "tOCRseen textDescriptiona cat", null],
  ])("%s", (_name, props, text, selector) => {
    const root = preview(props);
    expect(root.textContent).toBe(text);
    if (selector) expect(root.querySelector(selector)).not.toBeNull();
  });

  it("while loading shows three placeholder lines and no text", () => {
    const root = preview({ text: "later", isLoading: true, contentType: "text" });
    expect(root.querySelectorAll(".preview-loading > *")).toHaveLength(3);
    expect(root.textContent).toBe("");
  });

  it("files win over rich content and text", () => {
    const root = preview({
      text: "t",
      richContent: { version: 1, assets: [], items: [{ formats: [], text: "r" }] },
      files: [{ assetId: "a", name: "one.pdf", mimeType: "application/pdf", byteLength: 2048 }],
    });
    expect(root.textContent).toBe("1 file · 2 KBone.pdf2 KB");
    expect(root.querySelector('[data-file-kind="pdf"]')).not.toBeNull();
  });
});
