// The fake desktop host: scripted native replies, a call log in order, and
// native events, answering like the shell's bridge. One core serves the unit
// tests (over a stubbed fetch) and the browser tests (over page.route).
import capabilityData from "../../../src/context/capabilities.json" with { type: "json" };
import type { FakeFiles } from "./files";
import { FakeItemModel } from "./items";

export type ErrorValue =
  | { kind: "string"; message: string; status?: number }
  | { kind: "items"; status: number | null; message: string; httpStatus?: number }
  | { kind: "screenshot"; value: unknown; status?: number };

export type Reply =
  | { value: unknown }
  | { bytes: Uint8Array }
  | { error: ErrorValue }
  | { hold: true };

export interface CallRecord {
  cmd: string;
  args: Record<string, unknown>;
}

export interface Answer {
  status: number;
  body: unknown;
  /** A bytes reply (sent as application/octet-stream). */
  bytes?: Uint8Array;
}

interface Held {
  cmd: string;
  resolve: (answer: Answer) => void;
}

type Script = Reply | ((args: Record<string, unknown>, call: number) => Reply);

type Grant = string | { identifier: string };

/** The command a permission grants, as the bridge names it; none for a grant of no command. */
function commandOf(grant: Grant): string | undefined {
  const id = typeof grant === "string" ? grant : grant.identifier;
  const m = /^(?:(?:core:)?([a-z-]+):)?allow-(.+)$/.exec(id);
  if (!m) return undefined;
  const name = m[2]!.replaceAll("-", "_");
  return m[1] ? `plugin:${m[1]}|${name}` : name;
}

// Permission sets the shell's manifest defines, by the commands they grant.
const PERMISSION_SETS: Record<string, string[]> = {
  "updater:default": ["check", "download", "install", "download_and_install"].map((c) => `plugin:updater|${c}`),
};

function grantsWhere(admits: (windows: string[]) => boolean): Set<string> {
  const out = new Set<string>();
  for (const cap of capabilityData.capabilities) {
    if (!admits(cap.windows)) continue;
    for (const p of cap.permissions as Grant[]) {
      const set = PERMISSION_SETS[typeof p === "string" ? p : p.identifier];
      for (const cmd of set ?? []) out.add(cmd);
      const cmd = commandOf(p);
      if (cmd) out.add(cmd);
    }
  }
  return out;
}

/** Commands the window `label` may call, from the shell's capability data. */
export function windowGrants(label = "main"): Set<string> {
  return grantsWhere((windows) => windows.includes(label));
}

// The program's own commands that some window may call: the shell knows them
// whichever window asks, so a window without the grant is refused, not told
// that the command does not exist.
const OWN_COMMANDS = new Set([...grantsWhere(() => true)].filter((cmd) => !cmd.startsWith("plugin:")));

export interface FreshDesktop {
  platform: string;
  /** The window the page runs as; "main" unless given. Its grants decide which calls are refused. */
  label?: string;
  /** The native settings state behind the settings commands. */
  native?: FakeNativeSettings;
  scripts: Record<string, Script>;
}

export const LINUX_X11_REPORT = {
  session: "x11",
  compositor: "none",
  desktop: "test",
  xwayland: false,
  copy: { status: "available" },
  capture: { status: "available" },
  paste: { status: "available" },
  globalShortcut: { status: "available" },
};

export interface SystemAccessReport {
  loginItem: string;
  pasteAccess: "granted" | "needs-consent" | "not-applicable";
  screenRecordingAccess: string;
  assignedShortcut: string | null;
}

/**
 * The native settings the pages push, answering as the program does: both
 * capture flags start off, attribution reads true only while capture is on,
 * and a Wayland portal reports the keys it bound once a shortcut is registered.
 */
export class FakeNativeSettings {
  integration = false;
  attribution = false;
  autoStart = false;
  /** 1 pastes on pick, 0 only copies; the program starts pasting. */
  behavior = 1;
  shortcut: string | null = null;

  constructor(
    readonly pasteAccess: SystemAccessReport["pasteAccess"] = "not-applicable",
    /** What the desktop portal reports for a bound shortcut; null where no portal binds it. */
    readonly portalKeys: string | null = null,
  ) {}

  access(): SystemAccessReport {
    return {
      loginItem: "not-applicable",
      pasteAccess: this.pasteAccess,
      screenRecordingAccess: "not-applicable",
      assignedShortcut: this.shortcut !== null ? this.portalKeys : null,
    };
  }

  scripts(): Record<string, Script> {
    return {
      get_system_access: () => ({ value: this.access() }),
      request_setup_access: { value: null },
      set_auto_start: (args) => ((this.autoStart = args.value === true), { value: null }),
      set_item_select_behavior: (args) => ((this.behavior = Number(args.behavior)), { value: null }),
      get_clipboard_settings_status: () => ({
        value: { clipboardIntegrationEnabled: this.integration, sourceAttributionEnabled: this.integration && this.attribution },
      }),
      set_clipboard_integration_enabled: (args) => ((this.integration = args.enabled === true), { value: null }),
      set_source_attribution_enabled: (args) => ((this.attribution = args.enabled === true), { value: null }),
      register_shortcut: (args) => ((this.shortcut = String(args.shortcut)), { value: null }),
      unregister_shortcut: () => ((this.shortcut = null), { value: null }),
      "plugin:opener|open_url": { value: null },
    };
  }
}

/** An X11 desktop with every feature, no self-update, no session token, the window hidden. */
export function freshDesktop(native: FakeNativeSettings = new FakeNativeSettings()): FreshDesktop {
  return {
    platform: "linux",
    native,
    scripts: {
      get_linux_support: { value: LINUX_X11_REPORT },
      is_auto_update_supported: { value: false },
      get_session_token: { value: null },
      get_device_ai_token: { value: null },
      // A signed-in page runs its account's sync engine, which reads the account key first.
      get_account_key: { value: null },
      "plugin:app|version": { value: "0.0.54" },
      "plugin:app|identifier": { value: "app.tandrill.desktop" },
      "plugin:app|name": { value: "tandrill" },
      "plugin:window|is_visible": { value: false },
      "plugin:window|show": { value: null },
      "plugin:window|set_always_on_top": { value: null },
      "plugin:event|unlisten": { value: null },
      ...native.scripts(),
    },
  };
}

function withReport(report: unknown, native?: FakeNativeSettings): FreshDesktop {
  const d = freshDesktop(native);
  d.scripts.get_linux_support = { value: report };
  return d;
}

export const LINUX_WAYLAND_REPORT = {
  session: "wayland",
  compositor: "gnome",
  desktop: "GNOME",
  xwayland: true,
  copy: { status: "available" },
  capture: { status: "available" },
  paste: { status: "available" },
  globalShortcut: { status: "available" },
};

/** A Wayland session whose portal binds the shortcut (as Ctrl+Shift+V) and whose paste access still needs consent. */
export function waylandPortalDesktop(): FreshDesktop {
  return withReport(LINUX_WAYLAND_REPORT, new FakeNativeSettings("needs-consent", "Ctrl+Shift+V"));
}

export const NO_GLOBAL_SHORTCUT = {
  status: "unavailable",
  reason: "This desktop offers no global shortcuts to apps.",
  remedy: "Bind a key to tandrill-desktop --toggle in your desktop's keyboard settings.",
  fallback: "Open Tandrill from its launcher or tray icon.",
};

/** A Wayland session without global shortcuts; paste access is granted. */
export function waylandWithoutShortcutsDesktop(): FreshDesktop {
  return withReport({ ...LINUX_WAYLAND_REPORT, globalShortcut: NO_GLOBAL_SHORTCUT }, new FakeNativeSettings("granted"));
}

export const LIMITED_PASTE = {
  status: "limited",
  reason: "Paste works only in apps that accept simulated keys.",
  fallback: "Press Ctrl+V yourself where it does not.",
};

/** X11 with paste that works only in some apps. */
export function limitedPasteDesktop(): FreshDesktop {
  return withReport({ ...LINUX_X11_REPORT, paste: LIMITED_PASTE });
}

export const UNVERIFIED_CAPTURE = {
  status: "unverified",
  reason: "Tandrill could not confirm that it sees new copies on this desktop.",
};

/** X11 whose clipboard capture could not be confirmed. */
export function unverifiedCaptureDesktop(): FreshDesktop {
  return withReport({ ...LINUX_X11_REPORT, capture: UNVERIFIED_CAPTURE });
}

export class FakeDesktopCore {
  readonly calls: CallRecord[] = [];
  readonly unscripted: string[] = [];
  platform: string;
  readonly label: string;
  /** The preset's native settings state, for tests to read or set up. */
  readonly native: FakeNativeSettings;
  private readonly scripts = new Map<string, Script>();
  private readonly counts = new Map<string, number>();
  private readonly held: Held[] = [];
  private readonly grants: Set<string>;
  private nextEvent = 1;
  private readonly channelIndex = new Map<number, number>();
  /** The app data and cache folders behind `plugin:fs|*` and `plugin:path|*`, once a test gives them. */
  files: FakeFiles | undefined;
  /** event name → (event id → callback id) */
  readonly listeners = new Map<string, Map<number, number>>();
  /** The copies and collections behind the item commands that the preset leaves unscripted. */
  readonly items: FakeItemModel;
  /**
   * The service's authentication routes as the browser tests answer them:
   * get-session answers a bearer token with `sessionFor(token)`; a path in
   * `serviceAnswers` gets that status instead, once.
   */
  sessionFor: (token: string) => unknown = (token) => ({
    session: { id: `session-of-${token}`, userId: "user-1", assurance: "full" },
    user: { id: "user-1", email: "user@example.test" },
  });
  readonly serviceAnswers = new Map<string, { status: number; body?: unknown; hold?: boolean }>();
  readonly serviceCalls: { method: string; path: string; authorization: string | null }[] = [];

  constructor(
    preset: FreshDesktop = freshDesktop(),
    private readonly deliver: (callback: number, payload: unknown) => void | Promise<void> = () => undefined,
  ) {
    this.platform = preset.platform;
    this.label = preset.label ?? "main";
    this.native = preset.native ?? new FakeNativeSettings();
    this.grants = windowGrants(this.label);
    // Announced after the write's reply, as the native side does.
    this.items = new FakeItemModel((change) => void Promise.resolve().then(() => this.emit("items_changed", change)));
    for (const [cmd, script] of Object.entries(this.items.scripts())) this.scripts.set(cmd, script);
    for (const [cmd, script] of Object.entries(preset.scripts)) this.scripts.set(cmd, script);
  }

  script(cmd: string, reply: Script): this {
    this.scripts.set(cmd, reply);
    return this;
  }

  callsOf(cmd: string): CallRecord[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  /** Answers every held call of `cmd` with `reply`. */
  release(cmd: string, reply: Exclude<Reply, { hold: true }>): number {
    let n = 0;
    for (let i = this.held.length - 1; i >= 0; i--) {
      const h = this.held[i]!;
      if (h.cmd !== cmd) continue;
      this.held.splice(i, 1);
      h.resolve(this.answerOf(reply));
      n++;
    }
    return n;
  }

  heldCommands(): string[] {
    return this.held.map((h) => h.cmd);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  /**
   * Sends `message` on the channel a command received as `arg` (its
   * `{__channel__: id}` form), numbered in order as the shell numbers them.
   */
  async send(channel: unknown, message: unknown): Promise<void> {
    const id = (channel as { __channel__?: unknown } | null)?.__channel__;
    if (typeof id !== "number") throw new Error(`not a channel: ${JSON.stringify(channel)}`);
    const index = this.channelIndex.get(id) ?? 0;
    this.channelIndex.set(id, index + 1);
    await this.deliver(id, { index, message });
  }

  async emit(event: string, payload: unknown): Promise<void> {
    for (const [id, callback] of this.listeners.get(event) ?? []) {
      await this.deliver(callback, { event, id, payload });
    }
  }

  private answerOf(reply: Exclude<Reply, { hold: true }>): Answer {
    if ("value" in reply) return { status: 200, body: reply.value ?? null };
    if ("bytes" in reply) return { status: 200, body: null, bytes: reply.bytes };
    const e = reply.error;
    if (e.kind === "string") return { status: e.status ?? 400, body: e.message };
    if (e.kind === "items") return { status: e.httpStatus ?? 400, body: { status: e.status, message: e.message } };
    return { status: e.status ?? 400, body: e.value };
  }

  /** Serves the path and fs plugins from `files` (an unscripted command there runs for real). */
  useFiles(files: FakeFiles): this {
    this.files = files;
    return this;
  }

  handle(cmd: string, args: Record<string, unknown>, bytes: Uint8Array = new Uint8Array()): Promise<Answer> | Answer {
    this.calls.push({ cmd, args });
    if (!cmd.startsWith("plugin:") && !OWN_COMMANDS.has(cmd) && !this.scripts.has(cmd)) {
      return { status: 404, body: `command ${cmd} not found` };
    }
    if (!this.grants.has(cmd)) return { status: 403, body: `Command ${cmd} not allowed by ACL` };
    if (cmd === "plugin:event|listen") {
      const event = String(args.event);
      const id = this.nextEvent++;
      if (!this.listeners.has(event)) this.listeners.set(event, new Map());
      this.listeners.get(event)!.set(id, Number(args.handler));
      return { status: 200, body: id };
    }
    if (cmd === "plugin:event|unlisten") {
      this.listeners.get(String(args.event))?.delete(Number(args.eventId));
      return { status: 200, body: null };
    }
    const script = this.scripts.get(cmd);
    if (!script && this.files?.handles(cmd)) return this.files.handle(cmd, args, bytes);
    if (!script) {
      this.unscripted.push(cmd);
      return { status: 500, body: `the fake host has no script for ${cmd}` };
    }
    const n = (this.counts.get(cmd) ?? 0) + 1;
    this.counts.set(cmd, n);
    const reply = typeof script === "function" ? script(args, n) : script;
    if ("hold" in reply) return new Promise((resolve) => this.held.push({ cmd, resolve }));
    return this.answerOf(reply);
  }
}
