import { describe, expect, it } from "vitest";
import { clipboardCatalog } from "../../i18n/clipboard";
import type { Item } from "../../model";
import { createCopyActions, type CopyNotices } from "./copy-actions";
import { copyNotice } from "./copy-notice";

const t = clipboardCatalog.translator({ locale: "en" });

describe("copyNotice", () => {
  it.each<[string, Parameters<typeof copyNotice>[0], ReturnType<typeof copyNotice>]>([
    [
      "a figma type on a host without original formats",
      { missingTypes: ["com.figma.node"], canCopyOriginal: false },
      { tone: "warning", message: "Copied to clipboard. Figma data can only be copied in the desktop app." },
    ],
    [
      "HTML and figma on a host with original formats, nothing kept",
      { missingTypes: ["public.html", "com.figma.node"], canCopyOriginal: true },
      { tone: "warning", message: "Copied to clipboard. Figma data and HTML could not be copied." },
    ],
    [
      "nothing missing, with the paste fallback",
      { missingTypes: [], canCopyOriginal: true, pasteFallback: "Press Ctrl+V yourself." },
      { tone: "success", message: "Copied to clipboard Press Ctrl+V yourself." },
    ],
    ["nothing missing, no fallback", { missingTypes: [], canCopyOriginal: true }, { tone: "success", message: "Copied to clipboard" }],
    [
      "kept formats, a native one missing without original formats, an image missing",
      { missingTypes: ["x-custom/thing", "public.png", "com.microsoft.word.doc", "x-other"], keptFormats: ["text", "public.html"], canCopyOriginal: false },
      {
        tone: "warning",
        message: "Copied text and HTML. Other app data and Word data can only be copied in the desktop app. Image could not be copied.",
      },
    ],
    [
      "three names join with commas and one 'and'",
      { missingTypes: ["com.figma.a", "com.figma.b", "excalidraw/clipboard", "com.microsoft.excel.x"], canCopyOriginal: true },
      { tone: "warning", message: "Copied to clipboard. Figma data, Excalidraw data and Excel data could not be copied." },
    ],
  ])("%s", (_name, input, want) => {
    expect(copyNotice(input, t)).toEqual(want);
  });
});

function recorder() {
  const shown: [keyof CopyNotices, string][] = [];
  const notices: CopyNotices = {
    success: (m) => void shown.push(["success", m]),
    warning: (m) => void shown.push(["warning", m]),
    error: (m) => void shown.push(["error", m]),
  };
  return { shown, notices };
}

type Caps = { paste: boolean; copy: boolean; copyOriginalFormats: boolean };

function hostWith(caps: Caps, answers: { missingTypes?: string[]; fail?: Error } = {}) {
  const writes: [string, string][] = [];
  const write = (port: string) => async (item: Item) => {
    writes.push([port, item.id]);
    if (answers.fail) throw answers.fail;
    return { fidelity: "plain" as const, missingTypes: answers.missingTypes ?? [] };
  };
  return {
    writes,
    host: {
      capabilities: caps as never,
      capabilityNotices: {
        copy: { status: "unavailable" as const, message: "Copying is unavailable here." },
        paste: { status: "limited" as const, message: "m", fallback: "Then press Ctrl+V." },
      },
      clipboard: { resolvesImageReferences: false as const, paste: write("paste"), copy: write("copy") },
    },
  };
}

describe("select", () => {
  const text: Item = { id: "t1", text: "hello" };
  const image: Item = { id: "i1", image: "asset:img1" };
  type Assets = { readAsset: () => Promise<Blob | null> };
  const readable: Assets = { readAsset: async () => new Blob(["x"]) };
  const unreadable: Assets = { readAsset: async () => null };

  it.each<[string, Caps, Item, Assets, [string, string][], [keyof CopyNotices, string][]]>([
    ["paste mode pastes without a notice", { paste: true, copy: true, copyOriginalFormats: true }, text, readable, [["paste", "t1"]], []],
    [
      "copy mode copies and tells",
      { paste: false, copy: true, copyOriginalFormats: true },
      text,
      readable,
      [["copy", "t1"]],
      [["success", "Copied to clipboard Then press Ctrl+V."]],
    ],
    [
      "no mode shows the copy notice as an error",
      { paste: false, copy: false, copyOriginalFormats: false },
      text,
      readable,
      [],
      [["error", "Copying is unavailable here."]],
    ],
    [
      "an unreadable local image writes nothing",
      { paste: true, copy: true, copyOriginalFormats: true },
      image,
      unreadable,
      [],
      [["error", "Couldn't load this image"]],
    ],
    ["a readable local image is pasted", { paste: true, copy: true, copyOriginalFormats: true }, image, readable, [["paste", "i1"]], []],
  ])("%s", async (_name, caps, item, assets, writes, shown) => {
    const { host, writes: sent } = hostWith(caps);
    const r = recorder();
    const actions = createCopyActions({ host, assets, notices: r.notices });
    await actions.select(item);
    expect(sent).toEqual(writes);
    expect(r.shown).toEqual(shown);
  });

  it("a failing port is logged and not thrown", async () => {
    const { host } = hostWith({ paste: true, copy: true, copyOriginalFormats: true }, { fail: new Error("nope") });
    const logged: unknown[][] = [];
    const original = console.error;
    console.error = (...args: unknown[]) => void logged.push(args);
    try {
      await createCopyActions({ host, assets: readable, notices: recorder().notices }).select(text);
    } finally {
      console.error = original;
    }
    expect(logged).toEqual([["Clipboard selection failed:", new Error("nope")]]);
  });
});
