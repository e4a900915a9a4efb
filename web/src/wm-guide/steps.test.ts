import { describe, expect, it } from "vitest";
import { buildSteps, isUsableIdentifier, isWindowManager, shellQuote, WINDOW_MANAGERS, type AppIdentifiers, type WindowManager } from "./steps";

const IDS: AppIdentifiers = { bundleId: "app.tandrill.desktop", appName: "Tandrill" };
const AEROSPACE_CONFIG = "your AeroSpace config (usually ~/.aerospace.toml)";

/** A step as the golden tables write it: kind, placeholder mark, path when given, then the text. */
const shown = (ids: AppIdentifiers | null, m: WindowManager) =>
  buildSteps(m, ids).map((s) => [s.kind + (s.placeholder ? "*" : ""), ...(s.path ? [s.path] : []), s.text]);

const I3 = [
  ["command", "xprop WM_CLASS"],
  ["file*", 'for_window [class="^<window-class>$"] floating enable, sticky enable'],
  ["command", "i3-msg reload"],
];
const SWAY = [
  ["command", "swaymsg -t get_tree"],
  ["file*", 'for_window [app_id="^<app-id>$"] floating enable, sticky enable'],
  ["file", "bindsym $mod+Shift+v exec tandrill-desktop --toggle"],
  ["command", "swaymsg reload"],
];
const HYPRLAND = [
  ["command", "hyprctl clients"],
  ["file*", "windowrule = float, pin, class:^<window-class>$"],
  ["file*", "windowrule = match:class ^<window-class>$, float on, pin on"],
  ["file*", 'hl.window_rule({ match = { class = "^<window-class>$" }, float = true, pin = true })'],
  ["file", "bind = SUPER SHIFT, V, exec, tandrill-desktop --toggle"],
  ["file", 'hl.bind("SUPER + SHIFT + V", hl.dsp.exec_cmd("tandrill-desktop --toggle"))'],
  ["command", "hyprctl reload"],
];
const GLAZEWM = [
  ["command", "glazewm query windows"],
  ["file*", 'window_rules:\n  - commands: ["set-floating"]\n    match:\n      - window_process: { equals: "<process-name>" }'],
  ["file*", 'window_rules:\n  - command: "set floating"\n    match_process_name: "<process-name>"'],
  ["command", "glazewm command wm-reload-config"],
];
const KOMOREBI = [
  ["command", "tasklist"],
  ["entry*", '{ "kind": "Exe", "id": "<exe>", "matching_strategy": "Equals" }'],
];
const YABAI_PLACEHOLDERS = [
  ["command", "yabai -m query --windows"],
  ["file*", "yabai -m rule --add app='^<app-name>$' manage=off"],
];

describe("shell quoting", () => {
  it.each([
    [["aerospace", "reload-config"], "aerospace reload-config"],
    [["a_b@c%d+e=f:g,h.i/j-k"], "a_b@c%d+e=f:g,h.i/j-k"],
    [["echo", "it's"], "echo 'it'\\''s'"],
    [["two words"], "'two words'"],
    [["app=^Tandrill$"], "'app=^Tandrill$'"],
    [["$HOME", "a;b", "`x`"], "'$HOME' 'a;b' '`x`'"],
    [[""], "''"],
    [["--format", "%{app-bundle-id} | %{window-layout}"], "--format '%{app-bundle-id} | %{window-layout}'"],
  ])("%j → %s", (words, line) => {
    expect(shellQuote(words)).toBe(line);
  });
});

describe("usable identifiers", () => {
  it.each([
    ["app.tandrill.desktop", true],
    ["Tandrill Beta_2-x", true],
    ["9lives", true],
    ["a".repeat(128), true],
    ["a".repeat(129), false],
    ["", false],
    [".hidden", false],
    [" lead", false],
    ["bad/id", false],
    ["it's", false],
    ["new\nline", false],
    ["Tändrill", false],
    [42, false],
  ])("%j → %s", (value, usable) => {
    expect(isUsableIdentifier(value)).toBe(usable);
  });
});

describe("steps", () => {
  it("the managers in the chooser's order, and nothing else counts as one", () => {
    expect(WINDOW_MANAGERS).toEqual(["aerospace", "yabai", "i3", "sway", "hyprland", "glazewm", "komorebi"]);
    expect([isWindowManager("i3"), isWindowManager("bogus"), isWindowManager("I3"), isWindowManager(undefined)]).toEqual([true, false, false, false]);
  });

  it("with the program's identifiers", () => {
    expect(Object.fromEntries(WINDOW_MANAGERS.map((m) => [m, shown(IDS, m)]))).toEqual({
      aerospace: [
        ["file", AEROSPACE_CONFIG, "# Put this block before any other [[on-window-detected]] blocks.\n[[on-window-detected]]\nif.app-id = 'app.tandrill.desktop'\nrun = 'layout floating'"],
        ["entryFirst", AEROSPACE_CONFIG, "{ if.app-id = 'app.tandrill.desktop', run = 'layout floating' },"],
        ["command", "aerospace reload-config"],
        ["command", "aerospace list-windows --all --format '%{app-bundle-id} | %{window-layout}'"],
      ],
      yabai: [
        ["file", "yabai -m rule --add app='^Tandrill$' manage=off"],
        ["command", "yabai -m rule --add 'app=^Tandrill$' manage=off"],
      ],
      i3: I3,
      sway: SWAY,
      hyprland: HYPRLAND,
      glazewm: GLAZEWM,
      komorebi: KOMOREBI,
    });
  });

  it("with no identifiers: aerospace and yabai have none, the others keep theirs", () => {
    expect(Object.fromEntries(WINDOW_MANAGERS.map((m) => [m, shown(null, m)]))).toEqual({
      aerospace: [],
      yabai: [],
      i3: I3,
      sway: SWAY,
      hyprland: HYPRLAND,
      glazewm: GLAZEWM,
      komorebi: KOMOREBI,
    });
  });

  it("an identifier holding a slash gives aerospace no steps; the name alone decides yabai", () => {
    const ids = { bundleId: "bad/id", appName: "Tandrill" };
    expect(shown(ids, "aerospace")).toEqual([]);
    expect(shown(ids, "yabai")).toEqual(shown(IDS, "yabai"));
  });

  it("a dotted name is escaped in both yabai steps", () => {
    expect(shown({ ...IDS, appName: "Tandrill.Beta" }, "yabai")).toEqual([
      ["file", "yabai -m rule --add app='^Tandrill\\.Beta$' manage=off"],
      ["command", "yabai -m rule --add 'app=^Tandrill\\.Beta$' manage=off"],
    ]);
  });

  it.each([["Tandrill's"], ["Tan$drill"], [""]])("the name %j gives yabai its two placeholder steps", (appName) => {
    expect(shown({ ...IDS, appName }, "yabai")).toEqual(YABAI_PLACEHOLDERS);
  });

  it("a name outside the pattern never reaches aerospace's lines either", () => {
    const quote = { bundleId: "app'; rm -rf ~; '", appName: "Tandrill" };
    expect(shown(quote, "aerospace")).toEqual([]);
  });
});
