import { quietTelemetry } from "../../tests/fake-host/unit";
import { describe, expect, it } from "vitest";
import {
  CAPABILITY_NAMES,
  buildCapabilityNotices,
  checkHostContract,
  computeCapabilities,
  makeCapabilities,
  UNDETECTED_SESSION_NOTICE,
  type LinuxSupportReport,
} from "./capabilities";
import { createDesktopHost } from "./host";

const available = { status: "available" as const };
const report = (over: Partial<LinuxSupportReport> = {}): LinuxSupportReport => ({
  session: "x11",
  copy: available,
  capture: available,
  paste: available,
  globalShortcut: available,
  ...over,
});

type Row = [string, string, LinuxSupportReport | null, boolean, Record<string, boolean>];
const rows: Row[] = [
  ["everything available on X11", "linux", report(), false, { paste: true, autoPaste: true, sourceAttribution: true, globalShortcut: true, appAutoUpdate: false }],
  ["paste limited", "linux", report({ paste: { status: "limited", reason: "Portal." } }), false, { paste: true, autoPaste: true }],
  ["capture unverified", "linux", report({ capture: { status: "unverified" } }), false, { clipboardCapture: false, copy: true }],
  ["wayland session", "linux", report({ session: "wayland" }), false, { sourceAttribution: false, paste: true }],
  ["no report on Linux", "linux", null, false, { clipboardCapture: true, copy: true, paste: false, autoPaste: false, globalShortcut: false, sourceAttribution: false, appUpdates: true }],
  ["self-update present", "linux", report(), true, { appAutoUpdate: true }],
  ["a platform other than Linux", "macos", null, true, {
    paste: false, globalShortcut: false, autoPaste: false, screenshot: false, fileDragOut: false,
    appUpdates: false, appAutoUpdate: false, clipboardCapture: true, copy: true,
  }],
];

describe("computeCapabilities", () => {
  it.each(rows)("%s", (_name, platform, r, update, expected) => {
    const caps = computeCapabilities(platform, r, update);
    expect(Object.keys(caps)).toEqual([...CAPABILITY_NAMES]);
    expect(Object.isFrozen(caps)).toBe(true);
    for (const [flag, value] of Object.entries(expected)) expect(caps[flag as keyof typeof caps], flag).toBe(value);
  });

  it.each(rows)("a desktop host made for %s keeps the contract", (_name, platform, r, update) => {
    const host = createDesktopHost({
      platform,
      linuxSupport: r,
      autoUpdate: update ? { check: async () => null } : undefined,
      development: false,
      downloadPage: "https://example.test/download",
      serviceOrigin: "https://example.test",
      telemetry: quietTelemetry(),
    });
    expect(checkHostContract(host)).toEqual([]);
  });
});

describe("makeCapabilities", () => {
  it.each([["true"], [1], [null], ["yes"]])("declaring %j gives false", (value) => {
    expect(makeCapabilities({ paste: value }).paste).toBe(false);
  });
});

describe("buildCapabilityNotices", () => {
  it("turns limited and unverified features into notices, joining reason and remedy", () => {
    const notices = buildCapabilityNotices(
      "linux",
      report({
        paste: { status: "limited", reason: "The portal asks each time.", remedy: "Allow it once.", fallback: "Press Ctrl+V." },
        capture: { status: "unverified", remedy: "Copy something." },
      }),
    );
    const paste = { status: "limited", message: "The portal asks each time. Allow it once.", fallback: "Press Ctrl+V." };
    expect(notices).toEqual({ paste, autoPaste: paste, clipboardCapture: { status: "unverified", message: "Copy something." } });
  });

  it("gives the fixed notice on paste, autoPaste and globalShortcut without a report", () => {
    expect(buildCapabilityNotices("linux", null)).toEqual({
      paste: UNDETECTED_SESSION_NOTICE,
      autoPaste: UNDETECTED_SESSION_NOTICE,
      globalShortcut: UNDETECTED_SESSION_NOTICE,
    });
    expect(UNDETECTED_SESSION_NOTICE.message).toBe(
      "Tandrill could not detect this Linux session. Close and restart Tandrill from your graphical session.",
    );
  });

  it("gives none off Linux", () => {
    expect(buildCapabilityNotices("windows", report({ paste: { status: "unavailable" } }))).toBeUndefined();
  });
});

describe("checkHostContract", () => {
  it("names a declared flag whose port is missing, once", () => {
    const host = { kind: "test", capabilities: makeCapabilities({ translucentWindow: true }), window: {} };
    expect(checkHostContract(host)).toEqual(['capability "translucentWindow" is declared but port "window.translucency" is missing']);
  });

  it("reports in flag order, then port order, and counts null as missing", () => {
    const host = {
      kind: "test",
      capabilities: makeCapabilities({ globalShortcut: true, clipboardCapture: true }),
      clipboard: { captures: null },
      shortcuts: { register: () => undefined },
    };
    expect(checkHostContract(host)).toEqual([
      'capability "clipboardCapture" is declared but port "clipboard.captures" is missing',
      'capability "clipboardCapture" is declared but port "assetUploads" is missing',
      'capability "globalShortcut" is declared but port "shortcuts.unregister" is missing',
      'capability "globalShortcut" is declared but port "shortcuts.onTriggered" is missing',
    ]);
  });
});
