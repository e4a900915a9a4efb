import { existsSync, readFileSync } from "node:fs";
import { mkdir, writeFile } from "node:fs/promises";
import { createStore } from "jotai";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useFakeDesktopWithFiles } from "../../tests/fake-host/unit";
import { createClipboardAssets, DesktopLocalAssets } from "../assets";
import { invokeItemCommand } from "../desktop/errors";
import type { Item } from "../model/types";
import { createItemListOperations, pendingItemsAtom } from "./list";
import { captureClipboardItem, createCaptureHandler, type CapturedClipboard, type SaveContext } from "./persist";

const fake = useFakeDesktopWithFiles();
const fsCalls = () => fake.current.calls.filter((c) => c.cmd.startsWith("plugin:fs|"));
const created = () => fake.current.callsOf("items_create").map((c) => c.args.item as Record<string, unknown>);

let state: ReturnType<typeof createStore>;
let context: SaveContext;
let errors: ReturnType<typeof vi.spyOn>;
const notices = { error: vi.fn(), warning: vi.fn(), info: vi.fn() };
const refetches = vi.fn(async () => undefined);

beforeEach(() => {
  state = createStore();
  let n = 0;
  errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
  const list = createItemListOperations({
    state,
    createItem: (item) => invokeItemCommand("items_create", { item }),
    refetch: refetches,
  });
  const assets = createClipboardAssets({ local: new DesktopLocalAssets(), canFetchRemote: () => false });
  context = { scope: "local-device", list, assets, notices, newId: () => `asset${++n}` };
  fake.current.script("items_create", (args) => ({ value: args.item }));
});
afterEach(() => vi.clearAllMocks());

async function stage(rel: string, bytes = "x") {
  const path = fake.files.data("clipboard", rel);
  await mkdir(path.slice(0, path.lastIndexOf("/")), { recursive: true });
  await writeFile(path, bytes);
}
const rich = (assetIds: string[]) => ({
  version: 1 as const,
  platform: "linux",
  assets: assetIds.map((id) => ({ id, kind: "native" as const, contentType: "text/html", byteLength: 1 })),
  items: [{ formats: assetIds.map((assetId) => ({ type: "text/html", status: "captured" as const, assetId })), text: "Hi", html: "<b>Hi</b>" }],
});
const APP = { id: "org.gnome.TextEditor", name: "Text Editor" };

describe("captureClipboardItem", () => {
  it("text only stores one copy and releases nothing", async () => {
    expect(await captureClipboardItem("copy1", { text: "hello there", captureId: null, localAssets: {} }, context)).toBe(true);
    expect(created()).toEqual([{ id: "copy1", source: "clipboard", text: "hello there", contentType: null, subType: null }]);
    expect(fsCalls()).toEqual([]);
    expect(refetches).toHaveBeenCalledTimes(1);
  });

  it("a staged x.png is adopted under a new asset id and stored as its reference", async () => {
    await stage("staging/x.png", "png");
    const ok = await captureClipboardItem("copy1", { text: null, image: "/anything/clipboard/staging/x.png" }, context);
    expect(ok).toBe(true);
    expect(created()[0]).toMatchObject({ image: "asset:asset1", contentType: "image" });
    expect(readFileSync(fake.files.data("clipboard/copies/copy1/asset1"), "utf8")).toBe("png");
    expect(fsCalls().map((c) => c.cmd)).toEqual(["plugin:fs|mkdir", "plugin:fs|rename"]);
  });

  it("an https image is stored as given with no fs call", async () => {
    await captureClipboardItem("copy1", { image: "https://example.com/a.png" }, context);
    expect(created()[0]).toMatchObject({ image: "https://example.com/a.png" });
    expect(fsCalls()).toEqual([]);
  });

  it("a rich capture adopts its assets under their own ids and releases its capture folder", async () => {
    await stage("cap1/h1", "<b>Hi</b>");
    await captureClipboardItem("copy1", { text: "Hi", richContent: rich(["h1"]), captureId: "cap1", localAssets: { h1: "h1" } }, context);
    expect(readFileSync(fake.files.data("clipboard/copies/copy1/h1"), "utf8")).toBe("<b>Hi</b>");
    expect(existsSync(fake.files.data("clipboard/cap1"))).toBe(false);
    expect(created()[0]).toMatchObject({ richContent: rich(["h1"]) });
  });

  it("a dropped image is adopted from its capture folder, which is then released", async () => {
    await stage("cap1/img1", "png");
    await captureClipboardItem("copy1", { image: "img1", captureId: "cap1", localAssets: {} }, context);
    expect(created()[0]).toMatchObject({ image: "asset:asset1" });
    expect(existsSync(fake.files.data("clipboard/cap1"))).toBe(false);
  });

  it.each<[string, CapturedClipboard, string]>([
    ["rich assets without a capture id", { text: "Hi", richContent: rich(["h1"]), captureId: null, localAssets: { h1: "h1" } }, "Clipboard assets are unavailable locally"],
    ["rich assets without local assets", { text: "Hi", richContent: rich(["h1"]), captureId: "cap1", localAssets: {} }, "Clipboard assets are unavailable locally"],
    ["a bare asset-id image without a capture id", { image: "img1" }, "Dropped image capture is unavailable locally"],
    ["a capture id that is not an id", { text: "Hi", richContent: rich(["h1"]), captureId: "../..", localAssets: { h1: "h1" } }, "Invalid clipboard asset id"],
    ["an asset id that is not an id", { text: "Hi", richContent: rich(["h1"]), captureId: "cap1", localAssets: { "h/1": "h1" } }, "Invalid clipboard asset id"],
    ["a later hostile file name", { text: "Hi", richContent: rich(["h1", "h2"]), captureId: "cap1", localAssets: { h1: "h1", h2: "../../x" } }, "Invalid clipboard asset path"],
    ["a staged image with a strange name", { image: "/s/clipboard/staging/x y.png" }, "Invalid staged image name"],
  ])("%s fails before any fs call, with the notice and no pending entry", async (_name, capture, message) => {
    const pending: (readonly Item[])[] = [];
    state.sub(pendingItemsAtom, () => pending.push(state.get(pendingItemsAtom)));
    expect(await captureClipboardItem("copy1", capture, context)).toBe(false);
    expect(errors).toHaveBeenCalledWith("Failed to save copy:", expect.objectContaining({ message }));
    expect(notices.error).toHaveBeenCalledWith("Couldn't save this item");
    expect(fsCalls()).toEqual([]);
    expect(created()).toEqual([]);
    expect(pending).toEqual([]);
  });

  it.each<[string, boolean, boolean]>([
    ["valid source app", true, true],
    ["invalid source app counts as none", false, false],
  ])("%s", async (_name, valid, stored) => {
    const sourceApp = valid ? APP : { id: " ", name: "x" };
    await captureClipboardItem("copy1", { text: "t", sourceApp }, context);
    const item = created()[0]!;
    expect("sourceApp" in item).toBe(stored);
    if (stored) expect(item.itemSource).toEqual({ version: 1, basis: "observed", path: [{ kind: "app", ...APP }] });
  });

  it.each([
    ["https://example.com/page", "link"],
    ["just a plain sentence.", null],
  ])("%s is sent with contentType %s", async (text, contentType) => {
    await captureClipboardItem("copy1", { text }, context);
    expect(created()[0]).toMatchObject({ contentType });
  });

  it("the pending entry exists before items_create is sent and is gone after its reply", async () => {
    fake.current.script("items_create", { hold: true });
    const saving = captureClipboardItem("copy1", { text: "hello" }, context);
    await vi.waitFor(() => expect(fake.current.heldCommands()).toEqual(["items_create"]));
    expect(state.get(pendingItemsAtom).map((i) => [i.id, i.userId, i.source, i.text])).toEqual([["copy1", "local-device", "clipboard", "hello"]]);
    fake.current.release("items_create", { value: { id: "copy1" } });
    expect(await saving).toBe(true);
    expect(state.get(pendingItemsAtom)).toEqual([]);
  });

  it("a rejected create leaves neither the copy folder nor the capture folder", async () => {
    await stage("cap1/f1", "file");
    fake.current.script("items_create", { error: { kind: "items", status: 413, message: "Text exceeds the UTF-8 byte limit" } });
    const files = [{ name: "a.txt", mimeType: "text/plain", byteLength: 4, assetId: "f1" }];
    const capture = { text: "big", files, captureId: "cap1", localAssets: { f1: "f1" } };
    expect(await captureClipboardItem("copy1", capture, context)).toBe(false);
    expect(errors).toHaveBeenCalledWith("Failed to save copy:", expect.objectContaining({ message: "Text exceeds the UTF-8 byte limit", status: 413 }));
    expect(existsSync(fake.files.data("clipboard/copies/copy1"))).toBe(false);
    expect(existsSync(fake.files.data("clipboard/cap1"))).toBe(false);
    expect(state.get(pendingItemsAtom)).toEqual([]);
  });

  it("a failed release is logged and the save stands", async () => {
    await stage("cap1/h1");
    fake.files.faults.set("plugin:fs|remove", () => "remove: Permission denied");
    const ok = await captureClipboardItem("copy1", { text: "Hi", richContent: rich(["h1"]), captureId: "cap1", localAssets: { h1: "h1" } }, context);
    expect(ok).toBe(true);
    expect(errors).toHaveBeenCalledWith("Copy saved, but the capture could not be released:", "remove: Permission denied");
  });

  it("without a scope nothing happens", async () => {
    expect(await captureClipboardItem("copy1", { text: "t" }, { ...context, scope: null })).toBe(false);
    expect(fake.current.calls).toEqual([]);
  });
});

describe("the capture handler", () => {
  const handler = (allowed: boolean, attribution = false) =>
    createCaptureHandler({ allowed: () => allowed, sourceAttribution: () => attribution, scope: () => "local-device", save: () => context });

  it("a capture arriving while capture is not allowed stores nothing and releases its capture folder", async () => {
    await stage("cap1/h1");
    await handler(false)({ text: "Hi", richContent: rich(["h1"]), captureId: "cap1", localAssets: { h1: "h1" } });
    expect(created()).toEqual([]);
    expect(existsSync(fake.files.data("clipboard/cap1"))).toBe(false);
  });

  it.each([
    [false, false],
    [true, true],
  ])("source attribution %s stores the source app: %s", async (attribution, stored) => {
    await handler(true, attribution)({ text: "t", sourceApp: APP });
    const item = created()[0]!;
    expect("sourceApp" in item).toBe(stored);
    expect("itemSource" in item).toBe(stored);
  });

  it("an empty capture is ignored; a saved one refetches once more", async () => {
    await handler(true)({ text: null, image: null });
    expect(created()).toEqual([]);
    await handler(true)({ text: "t" });
    expect(created()[0]!.id).toBe("asset1");
    expect(refetches).toHaveBeenCalledTimes(2);
  });
});
