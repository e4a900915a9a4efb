// The window-manager guide's data: the managers it knows, the app identifiers
// it writes into their configuration, and the steps for each manager.

/** The managers, in the order the chooser offers them. */
export const WINDOW_MANAGERS = ["aerospace", "yabai", "i3", "sway", "hyprland", "glazewm", "komorebi"] as const;
export type WindowManager = (typeof WINDOW_MANAGERS)[number];

export function isWindowManager(value: unknown): value is WindowManager {
  return typeof value === "string" && (WINDOW_MANAGERS as readonly string[]).includes(value);
}

/** The program's identifiers as the shell reports them. */
export interface AppIdentifiers {
  bundleId: string;
  appName: string;
}

export type StepKind = "command" | "file" | "entry" | "entryFirst";

export interface Step {
  kind: StepKind;
  text: string;
  /** The file the step edits; without one the page names "your window manager config file". */
  path?: string;
  /** The text holds a value in angle brackets that the user replaces with a command's output. */
  placeholder: boolean;
}

// Only such values are written into a configuration line or a command: they
// cannot close a quote, start a new line or carry shell syntax.
const USABLE = /^[A-Za-z0-9][A-Za-z0-9 ._-]{0,127}$/;

export function isUsableIdentifier(value: unknown): value is string {
  return typeof value === "string" && USABLE.test(value);
}

const SAFE_WORD = /^[A-Za-z0-9_@%+=:,./-]+$/;

/** The words as one shell command line: a word with anything beyond the safe characters is single-quoted. */
export function shellQuote(words: readonly string[]): string {
  return words.map((w) => (SAFE_WORD.test(w) ? w : `'${w.replaceAll("'", `'\\''`)}'`)).join(" ");
}

const BINARY = "tandrill-desktop";
const AEROSPACE_CONFIG = "your AeroSpace config (usually ~/.aerospace.toml)";

const command = (text: string): Step => ({ kind: "command", text, placeholder: false });
const file = (lines: readonly string[], placeholder = false): Step => ({ kind: "file", text: lines.join("\n"), placeholder });

function aerospace(ids: AppIdentifiers | null): Step[] {
  if (!ids || !isUsableIdentifier(ids.bundleId)) return [];
  const id = ids.bundleId;
  return [
    {
      kind: "file",
      text: ["# Put this block before any other [[on-window-detected]] blocks.", "[[on-window-detected]]", `if.app-id = '${id}'`, "run = 'layout floating'"].join("\n"),
      path: AEROSPACE_CONFIG,
      placeholder: false,
    },
    { kind: "entryFirst", text: `{ if.app-id = '${id}', run = 'layout floating' },`, path: AEROSPACE_CONFIG, placeholder: false },
    command(shellQuote(["aerospace", "reload-config"])),
    command(shellQuote(["aerospace", "list-windows", "--all", "--format", "%{app-bundle-id} | %{window-layout}"])),
  ];
}

function yabai(ids: AppIdentifiers | null): Step[] {
  if (!ids) return [];
  if (!isUsableIdentifier(ids.appName)) {
    return [command(shellQuote(["yabai", "-m", "query", "--windows"])), file(["yabai -m rule --add app='^<app-name>$' manage=off"], true)];
  }
  const pattern = `^${ids.appName.replaceAll(".", "\\.")}$`;
  return [file([`yabai -m rule --add app='${pattern}' manage=off`]), command(shellQuote(["yabai", "-m", "rule", "--add", `app=${pattern}`, "manage=off"]))];
}

const FIXED: Readonly<Record<Exclude<WindowManager, "aerospace" | "yabai">, readonly Step[]>> = {
  i3: [command("xprop WM_CLASS"), file(['for_window [class="^<window-class>$"] floating enable, sticky enable'], true), command("i3-msg reload")],
  sway: [
    command("swaymsg -t get_tree"),
    file(['for_window [app_id="^<app-id>$"] floating enable, sticky enable'], true),
    file([`bindsym $mod+Shift+v exec ${BINARY} --toggle`]),
    command("swaymsg reload"),
  ],
  hyprland: [
    command("hyprctl clients"),
    file(["windowrule = float, pin, class:^<window-class>$"], true),
    file(["windowrule = match:class ^<window-class>$, float on, pin on"], true),
    file(['hl.window_rule({ match = { class = "^<window-class>$" }, float = true, pin = true })'], true),
    file([`bind = SUPER SHIFT, V, exec, ${BINARY} --toggle`]),
    file([`hl.bind("SUPER + SHIFT + V", hl.dsp.exec_cmd("${BINARY} --toggle"))`]),
    command("hyprctl reload"),
  ],
  glazewm: [
    command("glazewm query windows"),
    file(["window_rules:", '  - commands: ["set-floating"]', "    match:", '      - window_process: { equals: "<process-name>" }'], true),
    file(["window_rules:", '  - command: "set floating"', '    match_process_name: "<process-name>"'], true),
    command("glazewm command wm-reload-config"),
  ],
  komorebi: [command("tasklist"), { kind: "entry", text: '{ "kind": "Exe", "id": "<exe>", "matching_strategy": "Equals" }', placeholder: true }],
};

/** The steps for `manager` with the identifiers read (null when none could be read); none when they cannot be written. */
export function buildSteps(manager: WindowManager, ids: AppIdentifiers | null): Step[] {
  if (manager === "aerospace") return aerospace(ids);
  if (manager === "yabai") return yabai(ids);
  return FIXED[manager].map((s) => ({ ...s }));
}
