// Capability flags: which platform features the host offers, the notices
// that explain a limited one, and the ports each flag promises.

export const CAPABILITY_NAMES = [
  "clipboardCapture",
  "sourceAttribution",
  "paste",
  "copy",
  "fileDropIn",
  "pasteIn",
  "contextMenuSave",
  "appUpdates",
  "appAutoUpdate",
  "nativeTextDragOut",
  "fileDragOut",
  "copyOriginalFormats",
  "saveToFile",
  "screenshot",
  "globalShortcut",
  "inPageShortcut",
  "browserShortcut",
  "autoStart",
  "autoPaste",
  "windowHiding",
  "aiActions",
  "windowManagerGuide",
  "translucentWindow",
] as const;

export type CapabilityName = (typeof CAPABILITY_NAMES)[number];
export type Capabilities = Readonly<Record<CapabilityName, boolean>>;

/** Only an exact `true` declares a flag. */
export function makeCapabilities(declaration: Partial<Record<string, unknown>>): Capabilities {
  const out = {} as Record<CapabilityName, boolean>;
  for (const name of CAPABILITY_NAMES) out[name] = declaration[name] === true;
  return Object.freeze(out);
}

export type FeatureStatus = "available" | "limited" | "unverified" | "unavailable";

export interface LinuxFeature {
  status: FeatureStatus;
  reason?: string;
  missing?: string;
  remedy?: string;
  fallback?: string;
}

export interface LinuxSupportReport {
  session: "x11" | "wayland" | "unknown";
  compositor?: string;
  desktop?: string;
  xwayland?: boolean;
  copy?: LinuxFeature;
  capture?: LinuxFeature;
  paste?: LinuxFeature;
  globalShortcut?: LinuxFeature;
}

export interface CapabilityNotice {
  status: Exclude<FeatureStatus, "available">;
  message: string;
  fallback?: string;
}

export type CapabilityNotices = Partial<Record<CapabilityName, CapabilityNotice>>;

const usable = (feature: LinuxFeature | undefined): boolean =>
  feature?.status === "available" || feature?.status === "limited";

export function computeCapabilities(
  platform: string,
  report: LinuxSupportReport | null | undefined,
  autoUpdatePresent: boolean,
): Capabilities {
  const linux = platform === "linux";
  const r = report ?? undefined;
  return makeCapabilities({
    clipboardCapture: r ? usable(r.capture) : true,
    sourceAttribution: linux && r?.session === "x11",
    paste: linux && usable(r?.paste),
    copy: r ? usable(r.copy) : true,
    fileDropIn: true,
    pasteIn: false,
    contextMenuSave: false,
    appUpdates: linux,
    appAutoUpdate: linux && autoUpdatePresent,
    nativeTextDragOut: false,
    fileDragOut: linux,
    copyOriginalFormats: true,
    saveToFile: true,
    screenshot: linux,
    globalShortcut: linux && usable(r?.globalShortcut),
    inPageShortcut: false,
    browserShortcut: false,
    autoStart: true,
    autoPaste: linux && usable(r?.paste),
    windowHiding: true,
    aiActions: true,
    windowManagerGuide: true,
    translucentWindow: false,
  });
}

export const UNDETECTED_SESSION_NOTICE: CapabilityNotice = Object.freeze({
  status: "unavailable",
  message: "Tandrill could not detect this Linux session. Close and restart Tandrill from your graphical session.",
  fallback: "Copy an item, then press Ctrl+V yourself. Open Tandrill from its launcher or tray icon.",
});

function noticeOf(feature: LinuxFeature | undefined): CapabilityNotice | undefined {
  if (!feature || feature.status === "available") return undefined;
  const message = [feature.reason, feature.remedy].filter((t): t is string => !!t).join(" ");
  const notice: CapabilityNotice = { status: feature.status, message };
  if (feature.fallback !== undefined) notice.fallback = feature.fallback;
  return notice;
}

export function buildCapabilityNotices(
  platform: string,
  report: LinuxSupportReport | null | undefined,
): CapabilityNotices | undefined {
  if (platform !== "linux") return undefined;
  if (!report) {
    return { paste: UNDETECTED_SESSION_NOTICE, autoPaste: UNDETECTED_SESSION_NOTICE, globalShortcut: UNDETECTED_SESSION_NOTICE };
  }
  const out: CapabilityNotices = {};
  const pairs: [CapabilityName, LinuxFeature | undefined][] = [
    ["copy", report.copy],
    ["clipboardCapture", report.capture],
    ["paste", report.paste],
    ["autoPaste", report.paste],
    ["globalShortcut", report.globalShortcut],
  ];
  for (const [name, feature] of pairs) {
    const notice = noticeOf(feature);
    if (notice) out[name] = notice;
  }
  return out;
}

const captures = ["clipboard.captures", "assetUploads"];
const shortcutPorts = ["shortcuts.register", "shortcuts.unregister", "shortcuts.onTriggered"];

export const HOST_PORTS: Readonly<Record<CapabilityName, readonly string[]>> = Object.freeze({
  clipboardCapture: captures,
  sourceAttribution: ["clipboardSettings"],
  paste: ["clipboard.paste"],
  copy: ["clipboard.copy"],
  copyOriginalFormats: ["clipboard.copy"],
  saveToFile: ["clipboard.saveToFile"],
  fileDropIn: captures,
  pasteIn: ["clipboard.captures", "clipboard.pasteIn"],
  contextMenuSave: ["clipboard.captures"],
  fileDragOut: ["clipboard.dragFiles"],
  nativeTextDragOut: ["clipboard.dragText"],
  screenshot: ["screenshot"],
  globalShortcut: shortcutPorts,
  inPageShortcut: shortcutPorts,
  browserShortcut: ["shortcuts.current", "shortcuts.manage"],
  autoStart: ["systemPreferences"],
  autoPaste: ["systemPreferences"],
  windowHiding: ["window"],
  translucentWindow: ["window.translucency"],
  aiActions: [],
  windowManagerGuide: [],
  appUpdates: ["appInfo.downloadURL", "urls.openUrl"],
  appAutoUpdate: ["autoUpdate"],
});

function hasPort(host: unknown, path: string): boolean {
  let node: unknown = host;
  for (const part of path.split(".")) {
    if (node === null || node === undefined || (typeof node !== "object" && typeof node !== "function")) return false;
    node = (node as Record<string, unknown>)[part];
  }
  return node !== null && node !== undefined;
}

export interface HostWithCapabilities {
  kind: string;
  capabilities: Capabilities;
}

export function checkHostContract(host: HostWithCapabilities): string[] {
  const violations: string[] = [];
  for (const name of CAPABILITY_NAMES) {
    if (!host.capabilities[name]) continue;
    for (const port of HOST_PORTS[name]) {
      if (!hasPort(host, port)) violations.push(`capability "${name}" is declared but port "${port}" is missing`);
    }
  }
  return violations;
}

export function contractError(host: HostWithCapabilities, violations: string[]): Error {
  return new Error(`The ${host.kind} host breaks the TandrillHost contract: ${violations.join("; ")}`);
}
