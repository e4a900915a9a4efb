import { describe, expect, it } from "vitest";
import { parseShortcut as hostRule } from "../desktop/shortcut";
import { displayShortcut, keyToToken, parseShortcut } from "./shortcut";

describe("key-to-token mapping", () => {
  it.each([
    [" ", "Space", "SPACE"],
    ["Meta", "MetaLeft", "SUPER"],
    ["meta", "", "SUPER"],
    ["V", "KeyV", "V"],
    ["v", "KeyV", "V"],
    // The code wins over the shifted character.
    ["!", "Digit1", "1"],
    ["Control", "ControlLeft", "CONTROL"],
    ["Shift", "ShiftRight", "SHIFT"],
    ["Alt", "AltLeft", "ALT"],
    ["<", "IntlBackslash", "INTLBACKSLASH"],
    ["é", "", "É"],
    ["AltGraph", "AltRight", "ALTGRAPH"],
    ["F5", "F5", "F5"],
    // A layout whose letter sits elsewhere still names the physical key.
    ["ф", "KeyA", "A"],
  ])("key %j with code %j gives %s", (key, code, token) => {
    expect(keyToToken({ key, code })).toBe(token);
  });

  it.each([
    ["Backquote", "`"],
    ["BracketLeft", "["],
    ["BracketRight", "]"],
    ["Comma", ","],
    ["Equal", "="],
    ["Minus", "-"],
    ["Period", "."],
    ["Quote", "'"],
    ["Backslash", "\\"],
    ["Semicolon", ";"],
    ["Slash", "/"],
  ])("the punctuation code %s gives %s whatever the layout types", (code, token) => {
    expect(keyToToken({ key: "x", code })).toBe(token);
  });

  it("a code that only looks like a prefix is not read as a key", () => {
    expect(keyToToken({ key: "x", code: "KeyVV" })).toBe("KEYVV");
    expect(keyToToken({ key: "Unidentified", code: "" })).toBe("UNIDENTIFIED");
  });
});

describe("display form", () => {
  it.each([
    ["CONTROL+SHIFT+V", "⌃ Ctrl + ⇧ Shift + V"],
    ["SUPER+ALT+SPACE", "⌘ Cmd + ⌥ Alt + ␣ Space"],
    ["SHIFT+CONTROL+/", "⇧ Shift + ⌃ Ctrl + /"],
  ])("%s shows %j", (text, shown) => {
    expect(displayShortcut(text)).toBe(shown);
  });
});

describe("validation rule", () => {
  it("is the host's rule, not a copy of it", () => {
    expect(parseShortcut).toBe(hostRule);
  });

  it.each([
    ["CONTROL+V", null],
    ["CONTROL+SHIFT+SPACE", null],
    ["CONTROL+CONTROL+V", null],
    ["SHIFT+CONTROL+V", { modifiers: ["SHIFT", "CONTROL"], key: "V", text: "SHIFT+CONTROL+V" }],
    ['"CONTROL"+"ALT"+"9"', { modifiers: ["CONTROL", "ALT"], key: "9", text: "CONTROL+ALT+9" }],
    ["CONTROL+ALT+ALTGRAPH", null],
    ["CONTROL+ALT+F5", null],
  ])("%s", (text, parsed) => {
    expect(parseShortcut(text)).toEqual(parsed);
  });
});
