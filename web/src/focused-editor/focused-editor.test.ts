// @vitest-environment jsdom
import { createStore } from "jotai";
import { beforeEach, describe, expect, it } from "vitest";

import { FakeShell } from "../host/fake";
import { settingAtoms } from "../settings/registry";
import {
  DEFAULT_PREFERENCES,
  EditorRequestError,
  checkText,
  close,
  load,
  loadPreferences,
  open,
  readPreferences,
  save,
  storePreferences,
  utf8Length,
} from "./index";

let fake: FakeShell;
beforeEach(() => {
  localStorage.clear();
  fake = new FakeShell();
  fake.install();
});

describe("requests", () => {
  it("send the request forms the native side reads", async () => {
    fake.handlers.set("focused_editor_request", () => ({ json: null }));
    fake.handlers.set("open_focused_editor", () => ({ json: null }));
    await load();
    await load(true);
    await save("text");
    await close();
    await open({ kind: "create" });
    await open({ kind: "edit", itemId: "a".repeat(21) });
    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["focused_editor_request", { request: { method: "load", payload: { adoptLatest: false } } }],
      ["focused_editor_request", { request: { method: "load", payload: { adoptLatest: true } } }],
      ["focused_editor_request", { request: { method: "save", payload: { text: "text" } } }],
      ["focused_editor_request", { request: { method: "close" } }],
      ["open_focused_editor", { target: { kind: "create" } }],
      ["open_focused_editor", { target: { kind: "edit", itemId: "a".repeat(21) } }],
    ]);
  });

  it.each([
    [409, "conflict"],
    [404, "unavailable"],
    [403, "denied"],
    [410, "expired"],
    [400, "invalid"],
    [413, "invalid"],
    [500, "failed"],
    [null, "failed"],
  ] as const)("turn status %s into %s, keeping the message", async (status, code) => {
    fake.handlers.set("focused_editor_request", () => ({ status: 400, json: { status, message: "why" } }));
    const error = await save("x").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(EditorRequestError);
    expect(error).toMatchObject({ code, message: "why", status });
  });

  it("turn a plain string error into failed", async () => {
    fake.handlers.set("focused_editor_request", () => ({ status: 400, json: "invalid args `request` for command" }));
    const error = await load().catch((e: unknown) => e);
    expect(error).toMatchObject({ code: "failed", status: null, message: "invalid args `request` for command" });
  });
});

describe("the local text check", () => {
  it.each([
    ["", "empty"],
    [" \t\n\u2028\u3000", "empty"],
    ["\u0085", "empty"],
    [" \u0085\u3000 ", "empty"],
    ["a\u0000b", "nul"],
    ["\u0000", "nul"],
    ["\uFEFFx", null],
    ["a", null],
  ] as const)("%j gives %s", (text, check) => {
    expect(checkText(text)).toBe(check);
  });

  it("counts UTF-8 bytes of multi-byte text against the limit", () => {
    const fourBytes = "\u{1F600}";
    const exact = "é".repeat(262_144);
    expect(utf8Length(exact)).toBe(524_288);
    expect(checkText(exact)).toBeNull();
    expect(checkText(exact + "a")).toBe("tooLarge");
    const emoji = fourBytes.repeat(131_072);
    expect(utf8Length(emoji)).toBe(524_288);
    expect(checkText(emoji)).toBeNull();
    expect(checkText("€" + emoji)).toBe("tooLarge");
  });
});

describe("preferences", () => {
  it("read leniently", () => {
    expect(readPreferences({ mode: "bogus", counts: "yes", font: "serif" })).toEqual({
      ...DEFAULT_PREFERENCES,
      mode: "visual",
      counts: true,
      font: "serif",
    });
    expect(
      readPreferences({ mode: "markdown", font: "mono", size: "large", width: "full", spellcheck: true, counts: false, typewriter: true }),
    ).toEqual({ mode: "markdown", font: "mono", size: "large", width: "full", spellcheck: true, counts: false, typewriter: true });
    for (const stored of [null, "visual", 3, [], true])
      expect(readPreferences(stored)).toEqual(DEFAULT_PREFERENCES);
  });

  it("are stored under focused_editor_preferences and read back", () => {
    const store = createStore();
    expect(loadPreferences(store)).toEqual(DEFAULT_PREFERENCES);
    const changed = { ...DEFAULT_PREFERENCES, width: "narrow" as const, typewriter: true };
    storePreferences(changed, store);
    expect(store.get(settingAtoms.focusedEditorPreferences)).toEqual(changed);
    expect(loadPreferences(store)).toEqual(changed);
    expect(JSON.parse(localStorage.getItem("focused_editor_preferences") ?? "null")).toEqual(changed);
  });
});
