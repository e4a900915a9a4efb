// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { LINUX_X11_REPORT } from "../../tests/fake-host/core";
import type { LinuxSupportReport } from "./capabilities";
import { useFakeDesktop, quietTelemetry } from "../../tests/fake-host/unit";
import type { Item } from "../lib/item";
import { ASSETS_NOT_ATTACHED, createDesktopHost, PASTE_UNAVAILABLE, type DesktopHostInputs } from "./host";
import { invokeItemCommand, ItemStoreError, toItemStoreError } from "./errors";
import { listenNative } from "./listen";

const fake = useFakeDesktop();
const shown: { error: string[]; warning: string[]; info: string[] } = { error: [], warning: [], info: [] };
const notices = {
  error: (m: string) => void shown.error.push(m),
  warning: (m: string) => void shown.warning.push(m),
  info: (m: string) => void shown.info.push(m),
};

beforeEach(() => {
  localStorage.clear();
  shown.error = [];
  shown.warning = [];
  shown.info = [];
});

function host(over: Partial<DesktopHostInputs> = {}) {
  return createDesktopHost({
    platform: "linux",
    linuxSupport: LINUX_X11_REPORT as LinuxSupportReport,
    development: false,
    downloadPage: "https://example.test/download",
    serviceOrigin: "https://example.test",
    telemetry: quietTelemetry(),
    notices,
    ...over,
  });
}
const flush = () => new Promise((r) => setTimeout(r, 0));
const writeResult = { value: { fidelity: "original_formats", missingTypes: [] } };

describe("toItemStoreError", () => {
  it.each([
    [{ status: 409, message: "Tag already exists" }, "ItemStoreError", "conflict"],
    [{ status: 400, message: "bad" }, "ItemStoreError", "invalid"],
    [{ status: 404, message: "gone" }, "ItemStoreError", "not_found"],
    [{ status: 413, message: "big" }, "ItemStoreError", "too_large"],
    [{ status: 403, message: "no" }, "Error", undefined],
    [{ status: null, message: "odd" }, "Error", undefined],
  ])("%j → %s %s", (rejection, name, code) => {
    const e = toItemStoreError(rejection);
    expect(e.name).toBe(name);
    expect(e.message).toBe(rejection.message);
    expect((e as ItemStoreError).code).toBe(code);
  });

  it("passes errors through and wraps anything else", () => {
    const error = new TypeError("x");
    expect(toItemStoreError(error)).toBe(error);
    expect(toItemStoreError("plain text").message).toBe("plain text");
    expect(toItemStoreError({ status: "409", message: "m" }).message).toBe("[object Object]");
  });

  it("is what invokeItemCommand throws", async () => {
    fake.current.script("items_get_item", { error: { kind: "items", status: 404, message: "Copy not found" } });
    await expect(invokeItemCommand("items_get_item", { itemId: "a" })).rejects.toMatchObject({
      name: "ItemStoreError",
      code: "not_found",
      message: "Copy not found",
    });
  });
});

describe("listenNative", () => {
  it("unsubscribing before the listen resolves leaves no listener once it does", async () => {
    const handler = vi.fn();
    const stop = listenNative("copyCreated", handler);
    stop();
    await flush();
    await flush();
    expect(fake.current.listenerCount("copyCreated")).toBe(0);
    await fake.current.emit("copyCreated", {});
    expect(handler).not.toHaveBeenCalled();
  });

  it("logs a failed listen with its text and never throws", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
    // The bridge itself refuses the listen.
    const original = globalThis.fetch;
    globalThis.fetch = (async () => new Response(JSON.stringify("refused"), { status: 403 })) as typeof fetch;
    listenNative("shortcut", () => undefined, "Failed to listen for the shortcut:");
    await flush();
    globalThis.fetch = original;
    expect(log).toHaveBeenCalledWith("Failed to listen for the shortcut:", "refused");
    log.mockRestore();
  });
});

const richItem = (over: Partial<Item> = {}): Item => ({
  id: "c1",
  text: "hello",
  createdAt: "2026-01-01T00:00:00Z",
  richContent: {
    version: 1,
    assets: [
      { id: "a1", kind: "native", contentType: "text/html", byteLength: 3 },
      { id: "a2", kind: "native", contentType: "text/rtf", byteLength: 3 },
    ],
    items: [{ formats: [{ type: "public.html", status: "captured", assetId: "a1" }, { type: "public.rtf", status: "captured", assetId: "a2" }] }],
  },
  ...over,
});

describe("clipboard write", () => {
  it("sends every rich asset path in mode original when all are here", async () => {
    fake.current.script("recopy_clipboard_item", writeResult);
    const h = host();
    h.attachAssets(async () => true);
    await h.clipboard.copy(richItem());
    const [call] = fake.current.callsOf("recopy_clipboard_item");
    expect(call!.args.mode).toBe("original");
    expect((call!.args.copiedContent as { localAssets: unknown }).localAssets).toEqual({ a1: "copies/c1/a1", a2: "copies/c1/a2" });
  });

  it("with one asset missing and text present sends the text alone and reports the type", async () => {
    fake.current.script("recopy_clipboard_item", { value: { fidelity: "plain", missingTypes: ["x"] } });
    const h = host();
    h.attachAssets(async (_item, asset) => asset !== "a2");
    const result = await h.clipboard.copy(richItem());
    const [call] = fake.current.callsOf("recopy_clipboard_item");
    expect(call!.args).toEqual({ copiedContent: { text: "hello", image: null, richContent: null, localAssets: {} }, mode: "text" });
    expect(result.missingTypes).toEqual(["x", "public.rtf"]);
  });

  it.each([
    ["```py\nx = 1\n```", "x = 1"],
    ["```c++\nint x;\n```", "int x;"],
    ["  ```\nplain body\nline two\n```  ", "plain body\nline two"],
    ["```important note```", "```important note```"],
    ["```js\nnot closed", "```js\nnot closed"],
    ["say ```x``` here", "say ```x``` here"],
  ])("sends %j as %j", async (text, sent) => {
    fake.current.script("recopy_clipboard_item", writeResult);
    await host().clipboard.copy({ id: "c", text });
    expect((fake.current.callsOf("recopy_clipboard_item")[0]!.args.copiedContent as { text: string }).text).toBe(sent);
  });

  it.each([
    ["rich content without assets or text", richItem({ text: null, richContent: { version: 1, assets: [], items: [{ formats: [] }] } }), "Clipboard content is unavailable"],
    ["rich content not yet saved", richItem({ createdAt: null }), "Copy is still saving"],
    ["a missing image and no text", { id: "c", image: "asset:img1" }, "Clipboard asset is not on this device"],
  ])("refuses %s before sending anything", async (_what, item, message) => {
    const h = host();
    h.attachAssets(async () => false);
    await expect(h.clipboard.copy(item as Item)).rejects.toThrow(message);
    expect(fake.current.callsOf("recopy_clipboard_item")).toEqual([]);
    expect(shown.error).toEqual([message === "Copy is still saving" ? message : `Couldn't copy this item: ${message}`]);
  });

  it("without an attached check refuses a copy that needs assets", async () => {
    await expect(host().clipboard.copy(richItem())).rejects.toThrow(ASSETS_NOT_ATTACHED);
  });

  it("refuses paste with the paste notice's message while paste is off, sending nothing", async () => {
    const limited = host({ linuxSupport: null });
    await expect(limited.clipboard.paste({ id: "c", text: "t" })).rejects.toThrow(
      "Tandrill could not detect this Linux session. Close and restart Tandrill from your graphical session.",
    );
    const other = host({ platform: "macos", linuxSupport: null });
    await expect(other.clipboard.paste({ id: "c", text: "t" })).rejects.toThrow(PASTE_UNAVAILABLE);
    expect(fake.current.calls).toEqual([]);
  });
});

describe("save and drag", () => {
  it("holds is_fs_open during the save and removes it whatever the outcome", async () => {
    let during: string | null = null;
    fake.current.script("save_to_file", () => {
      during = localStorage.getItem("is_fs_open");
      return { error: { kind: "string", message: "disk full" } };
    });
    await expect(host().clipboard.saveToFile({ id: "c", text: "t" })).rejects.toBe("disk full");
    expect(during).toBe("true");
    expect(localStorage.getItem("is_fs_open")).toBeNull();
    expect(shown.error).toEqual(["Couldn't save this copy: disk full"]);
  });

  it("refuses to save an image-like copy whose image is not here", async () => {
    const h = host();
    h.attachAssets(async () => false);
    await expect(h.clipboard.saveToFile({ id: "c", image: "asset:i1" })).rejects.toThrow("Clipboard asset is not on this device");
    expect(fake.current.calls).toEqual([]);
    expect(localStorage.getItem("is_fs_open")).toBeNull();
  });

  it.each([
    ["no files", { id: "c", text: "t" }, async (): Promise<boolean> => true, "This copy has no files to drag"],
    ["a file not here", { id: "c", files: [{ assetId: "f1", name: "a.txt" }] }, async (): Promise<boolean> => false, "This file is not on this device"],
  ])("refuses a drag with %s", async (_what, item, check, message) => {
    const h = host();
    h.attachAssets(check);
    await expect(h.clipboard.dragFiles(item as Item)).rejects.toThrow(message);
    expect(fake.current.calls).toEqual([]);
  });

  it("drags an image copy as image.png with its local path", async () => {
    fake.current.script("start_file_drag", { value: null });
    const h = host();
    h.attachAssets(async () => true);
    await h.clipboard.dragFiles({ id: "c", image: "asset:i1" });
    expect(fake.current.callsOf("start_file_drag")[0]!.args).toEqual({
      itemId: "c",
      files: [{ assetId: "i1", name: "image.png", localPath: "copies/c/i1" }],
    });
  });
});

describe("hide rule", () => {
  type Case = [string, Record<string, string>, boolean];
  const entered = { "tandrill.entry": '"local"', shortcut: '"CONTROL+SHIFT+V"' };
  const cases: Case[] = [
    ["entered with a shortcut", entered, true],
    ["entered as account", { ...entered, "tandrill.entry": '"account"' }, true],
    ["not entered", { shortcut: entered.shortcut }, false],
    ["entry guest", { ...entered, "tandrill.entry": '"guest"' }, false],
    ['shortcut "null"', { ...entered, shortcut: "null" }, false],
    ['shortcut ""', { ...entered, shortcut: "" }, false],
    ['shortcut "false"', { ...entered, shortcut: "false" }, false],
    ["a save dialog open", { ...entered, is_fs_open: "true" }, false],
  ];

  it.each(cases)("window.hide: %s → %s", async (_what, storage, hides) => {
    for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
    fake.current.script("hide_window", { value: null });
    await host().window.hide();
    expect(fake.current.callsOf("hide_window").length).toBe(hides ? 1 : 0);
  });

  it.each(cases)("blur and close-requested: %s → %s", async (_what, storage, hides) => {
    for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
    fake.current.script("hide_window", { value: null });
    const h = host();
    h.window.hideOnBlur();
    h.window.hideOnBlur();
    await flush();
    expect(fake.current.listenerCount("window:blur")).toBe(1);
    await fake.current.emit("window:blur", null);
    await fake.current.emit("window:close-requested", null);
    await flush();
    expect(fake.current.callsOf("hide_window").length).toBe(hides ? 2 : 0);
  });

  it("blur does not hide while the screenshot editor is open; close-requested does", async () => {
    for (const [k, v] of Object.entries(entered)) localStorage.setItem(k, v);
    fake.current.script("hide_window", { value: null }).script("begin_screenshot_capture", { value: null });
    fake.current.script("end_screenshot_capture", { error: { kind: "screenshot", value: { kind: "failed" } } });
    const h = host();
    h.window.hideOnBlur();
    await flush();
    await h.screenshot.editorWindow.open({});
    await fake.current.emit("window:blur", null);
    await fake.current.emit("window:close-requested", null);
    await flush();
    expect(fake.current.callsOf("hide_window").length).toBe(1);
    await expect(h.screenshot.endCapture()).rejects.toEqual({ kind: "failed" });
    expect(fake.current.callsOf("end_screenshot_capture")[0]!.args).toEqual({ keepPixels: false });
    await fake.current.emit("window:blur", null);
    await flush();
    expect(fake.current.callsOf("hide_window").length).toBe(2);
  });
});

describe("ports", () => {
  it.each([
    [true, { value: false }],
    [false, { value: true }],
  ])("setAutoStart(true) in a development build %s sends %j", async (development, args) => {
    fake.current.script("set_auto_start", { value: null });
    await host({ development }).systemPreferences.setAutoStart(true);
    expect(fake.current.callsOf("set_auto_start")[0]!.args).toEqual(args);
  });

  it("registers a shortcut without its quotes and refuses an invalid one before sending", async () => {
    fake.current.script("register_shortcut", { value: null }).script("unregister_shortcut", { value: null });
    const h = host();
    await h.shortcuts.register('"CONTROL"+"SHIFT"+"V"');
    expect(fake.current.callsOf("register_shortcut")[0]!.args).toEqual({ shortcut: "CONTROL+SHIFT+V" });
    await expect(h.shortcuts.register("CONTROL+V")).rejects.toThrow("Unsupported shortcut CONTROL+V");
    await h.shortcuts.unregister("");
    await h.shortcuts.unregister(null);
    expect(fake.current.callsOf("register_shortcut").length).toBe(1);
    expect(fake.current.callsOf("unregister_shortcut")).toEqual([]);
  });

  it("window.show reads visibility, shows, sets always on top, and never throws", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
    fake.current.script("plugin:window|is_visible", { error: { kind: "string", message: "gone" } });
    await host().window.show();
    expect(fake.current.calls.map((c) => c.cmd)).toEqual(["plugin:window|is_visible", "plugin:window|show", "plugin:window|set_always_on_top"]);
    fake.current.script("plugin:window|show", { error: { kind: "string", message: "no display" } });
    await expect(host().window.show()).resolves.toBeUndefined();
    expect(log).toHaveBeenCalledWith("Failed to read window visibility:", "gone");
    expect(log).toHaveBeenCalledWith("Failed to show window:", "no display");
    log.mockRestore();
  });

  it("start suppresses the context menu and shows skipped files once per event", async () => {
    const h = host();
    const stop = h.start();
    await flush();
    const event = new MouseEvent("contextmenu", { cancelable: true });
    document.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    await fake.current.emit("fileSkipped", { tooLarge: 1, tooMany: 2 });
    await fake.current.emit("fileSkipped", { tooLarge: 0, tooMany: 0 });
    expect(shown.warning).toEqual(["Not saved: 1 file too large (8 MB per file, 32 MB per copy), 2 files over the 128 file limit"]);
    stop();
    await flush();
    const after = new MouseEvent("contextmenu", { cancelable: true });
    document.dispatchEvent(after);
    expect(after.defaultPrevented).toBe(false);
    expect(fake.current.listenerCount("fileSkipped")).toBe(0);
  });

  it("start keeps the context menu in a development build", () => {
    const stop = host({ development: true }).start();
    const event = new MouseEvent("contextmenu", { cancelable: true });
    document.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
    stop();
  });
});

describe("captures", () => {
  it("a drop reaches exactly the handlers subscribed at that moment", async () => {
    let notify!: (capture: Record<string, unknown>) => void;
    const h = host({
      dropTransfer: (n) => {
        notify = n;
        return async () => n({ id: "drop" });
      },
    });
    const first = vi.fn();
    const second = vi.fn();
    const stopFirst = h.clipboard.captures.subscribe(first);
    h.clipboard.captures.subscribe(second);
    stopFirst();
    await h.clipboard.dropTransfer!({} as DataTransfer);
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith({ id: "drop" });
    expect(notify).toBeTypeOf("function");
  });
});
