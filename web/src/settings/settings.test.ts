// @vitest-environment jsdom
import { createStore } from "jotai";
import { RESET } from "jotai/utils";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { makeCapabilities } from "../desktop/capabilities";
import { isSettingAvailable, isValidAppMenuIcon, parseEntry, readEntry, settingAtoms } from "./registry";
import { jsonReader } from "./storage-atom";
import { applyTheme, resolveTheme, themeNotStored } from "./theme";

beforeEach(() => localStorage.clear());

describe("theme", () => {
  it.each([
    ["2", false, "light"],
    ["2", true, "dark"],
    ["1", false, "dark"],
    ["0", true, "light"],
    ["x", true, "dark"],
    ["x", false, "light"],
    [null, true, "dark"],
    ['"1"', false, "light"],
  ])("stored %j with the system dark=%s resolves %s", (stored, dark, theme) => {
    expect(resolveTheme(stored, dark)).toBe(theme);
  });

  it("applies one class, data-theme and color-scheme", () => {
    const root = document.documentElement;
    applyTheme("dark");
    applyTheme("light");
    expect([root.className, root.dataset.theme, root.style.colorScheme]).toEqual(["light", "light", "light"]);
  });

  it("tells when nothing is stored", () => {
    expect(themeNotStored()).toBe(true);
    localStorage.setItem("theme", "1");
    expect(themeNotStored()).toBe(false);
  });
});

describe("settings atoms", () => {
  it("nothing stored: clipboard integration on, source attribution off", () => {
    const store = createStore();
    expect(store.get(settingAtoms.clipboardIntegration)).toBe(true);
    expect(store.get(settingAtoms.sourceAttribution)).toBe(false);
  });

  it.each([
    ["not JSON", "{"],
    ["the wrong type", '"yes"'],
  ])("text that is %s gives the default", (_what, text) => {
    localStorage.setItem("clipboard_integration_enabled", text);
    expect(createStore().get(settingAtoms.clipboardIntegration)).toBe(true);
  });

  it("a storage that throws gives the default", () => {
    const get = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(createStore().get(settingAtoms.shortcut)).toBeNull();
    get.mockRestore();
  });

  it("writes JSON and RESET removes the key", () => {
    const store = createStore();
    store.set(settingAtoms.shortcut, "CONTROL+SHIFT+V");
    expect(localStorage.getItem("shortcut")).toBe('"CONTROL+SHIFT+V"');
    store.set(settingAtoms.shortcut, RESET);
    expect(localStorage.getItem("shortcut")).toBeNull();
    expect(store.get(settingAtoms.shortcut)).toBeNull();
  });

  it("follows storage events for its own key and area only", () => {
    const store = createStore();
    const seen: unknown[] = [];
    const unsub = store.sub(settingAtoms.linkPreviews, () => seen.push(store.get(settingAtoms.linkPreviews)));
    const fire = (init: StorageEventInit) => window.dispatchEvent(new StorageEvent("storage", init));
    fire({ key: "link_previews", newValue: "true", storageArea: sessionStorage });
    fire({ key: "other", newValue: "true", storageArea: localStorage });
    expect(seen).toEqual([]);
    fire({ key: "link_previews", newValue: "true", storageArea: localStorage });
    expect(seen).toEqual([true]);
    unsub();
  });

  it("parses the same text once", () => {
    const parse = vi.spyOn(JSON, "parse");
    const reader = jsonReader(0);
    reader.read("5");
    reader.read("5");
    expect(parse).toHaveBeenCalledTimes(1);
    expect(reader.read("6")).toBe(6);
    parse.mockRestore();
  });
});

describe("availability", () => {
  it.each([
    ["shortcut", { inPageShortcut: true }, true],
    ["shortcut", { globalShortcut: true }, true],
    ["shortcut", {}, false],
    ["translucentWindow", {}, false],
    ["translucentWindowStrength", {}, false],
    ["translucentWindowStrength", { translucentWindow: true }, true],
    ["theme", {}, true],
    ["autoUpdate", { appAutoUpdate: true }, true],
  ] as const)("%s with %j → %s", (name, declared, offered) => {
    expect(isSettingAvailable(name, makeCapabilities(declared))).toBe(offered);
  });
});

describe("entry", () => {
  it.each([
    ['"local"', "local"],
    ['"account"', "account"],
    ['"guest"', null],
    ["local", null],
    [null, null],
  ])("%j → %j", (text, entry) => {
    expect(parseEntry(text)).toBe(entry);
    if (text !== null) localStorage.setItem("tandrill.entry", text);
    expect(readEntry()).toBe(entry);
  });
});

describe("app menu icon", () => {
  it.each([
    [{ kind: "builtin", name: "star" }, true],
    [{ kind: "builtin", name: "tandrill" }, true],
    [{ kind: "builtin", name: "rocket" }, false],
    [{ kind: "custom", dataUrl: "data:image/png;base64,iVBORw0KGgo=" }, true],
    [{ kind: "custom", dataUrl: "data:image/svg+xml;base64,PHN2Zz4=" }, false],
    [{ kind: "custom", dataUrl: "data:image/png;base64," + "A".repeat(65_536) }, false],
    ["star", false],
  ])("%j valid: %s", (icon, valid) => {
    expect(isValidAppMenuIcon(icon)).toBe(valid);
  });
});
