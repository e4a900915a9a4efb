// The desktop host: every platform port the pages use, over the shell bridge.
import { app, currentWindow, invoke, platform as shellPlatform, type UnlistenFn } from "../host";
import {
  type Item,
  type ItemFile,
  type ReplayMode,
  fencedBody,
  firstRichImage,
  localAssetRef,
} from "../lib/item";
import { notices as defaultNotices, type Notices } from "../ui/notices";
import {
  buildCapabilityNotices,
  computeCapabilities,
  type Capabilities,
  type CapabilityNotices,
  type LinuxSupportReport,
} from "./capabilities";
import { messageOf } from "./errors";
import { listenNative, type Unsubscribe } from "./listen";
import { parseShortcut } from "./shortcut";
import { describeSkippedFiles, type SkippedFileCounts } from "./skipped";
import { createDesktopUploadTransport, type UploadTransport } from "./upload";
import type { ConsentStore } from "../telemetry/consent";
import type { AutoUpdatePort } from "../updates/port";

export const PASTE_UNAVAILABLE = "Automatic paste is unavailable. Copy the item and paste manually.";
export const ASSET_NOT_HERE = "Clipboard asset is not on this device";
export const ASSETS_NOT_ATTACHED = "Clipboard assets are not attached to the desktop host";

const PLAIN_TEXT_TYPES = new Set([
  "public.utf8-plain-text",
  "public.text",
  "NSStringPboardType",
  "public.utf16-plain-text",
  "public.utf16-external-plain-text",
]);

export type AssetCheck = (itemId: string, assetId: string) => Promise<boolean>;

export interface ClipboardContent {
  text: string | null;
  image: string | null;
  richContent: Item["richContent"] | null;
  localAssets: Record<string, string>;
}

export interface ClipboardWriteResult {
  fidelity: "original_formats" | "partial_formats" | "plain";
  missingTypes: string[];
}

export interface CapturedClipboard {
  [field: string]: unknown;
}

export type AnalyticsProperties = Record<string, unknown>;

/** Product analytics; events leave only while the "analytics" consent is granted. */
export interface AnalyticsClient {
  track(name: string, properties?: AnalyticsProperties): void;
  /** Sends at once on a backend that is already live; dropped otherwise. */
  trackImmediate(name: string, properties?: AnalyticsProperties): void;
}

export interface ErrorCaptureOptions {
  level?: "fatal" | "error" | "warning" | "info";
  tags?: Record<string, string>;
  extra?: Record<string, unknown>;
}

/** Error reports; sent only while "errorReporting" is granted and an endpoint is configured. */
export interface ErrorClient {
  setUser(id: string | null): void;
  capture(error: unknown, options?: ErrorCaptureOptions): void;
}

/** The anonymous usage ping; absent when the build or the device is excluded. */
export interface UsagePing {
  track(name: string): void;
}

/** Telemetry services, created by the desktop wiring (see telemetry/start.ts). */
export interface TelemetryPorts {
  analytics: AnalyticsClient;
  usage?: UsagePing;
  errors: ErrorClient;
  consent: ConsentStore;
}

export interface DesktopHostInputs {
  platform: string;
  linuxSupport: LinuxSupportReport | null;
  autoUpdate?: AutoUpdatePort;
  /** The Vite development server; the shell never runs one. */
  development: boolean;
  downloadPage: string;
  serviceOrigin: string;
  auth?: unknown;
  telemetry: TelemetryPorts;
  localAssets?: unknown;
  /** Builds the drop port over a function that hands a capture to the current subscribers. */
  dropTransfer?: (notify: (capture: CapturedClipboard) => void) => (transfer: DataTransfer) => Promise<void>;
  notices?: Notices;
  uploadTransport?: UploadTransport;
}

export interface DesktopHost {
  kind: "desktop";
  capabilities: Capabilities;
  capabilityNotices?: CapabilityNotices;
  clipboard: {
    resolvesImageReferences: false;
    paste(item: Item, mode?: ReplayMode): Promise<ClipboardWriteResult>;
    copy(item: Item, mode?: ReplayMode): Promise<ClipboardWriteResult>;
    saveToFile(item: Item): Promise<boolean>;
    dragFiles(item: Item): Promise<void>;
    warmDrag(item: Item): Promise<void>;
    dropTransfer?: (transfer: DataTransfer) => Promise<void>;
    captures: { subscribe(handler: (capture: CapturedClipboard) => void): Unsubscribe };
  };
  localAssets?: unknown;
  assetUploads: UploadTransport;
  urls: { openUrl(url: string): Promise<void> };
  auth?: unknown;
  appInfo: { getVersion(): Promise<string>; downloadURL: string };
  analytics: TelemetryPorts["analytics"];
  usage?: UsagePing;
  errors: TelemetryPorts["errors"];
  consent: TelemetryPorts["consent"];
  autoUpdate?: AutoUpdatePort;
  shortcuts: {
    register(shortcut: string): Promise<void>;
    unregister(shortcut: string | null | undefined): Promise<void>;
    onTriggered(handler: () => void): Unsubscribe;
  };
  window: { hide(): Promise<void>; show(): Promise<void>; hideOnBlur(): void };
  systemPreferences: {
    setAutoStart(on: boolean): Promise<void>;
    setAutoPaste(on: boolean): Promise<void>;
    appliesAutoStartOnLaunch: boolean;
    readSystemAccess(): Promise<unknown>;
    requestPasteAccess?: () => Promise<unknown>;
  };
  clipboardSettings: {
    read(): Promise<{ clipboardIntegrationEnabled: boolean; sourceAttributionEnabled: boolean }>;
    setClipboardIntegration(on: boolean): Promise<void>;
    setSourceAttribution(on: boolean): Promise<void>;
  };
  screenshot: {
    editorWindow: { open(settings: unknown): Promise<unknown>; onAction(handler: (choice: unknown) => void): Unsubscribe };
    crop(rect: { sx: number; sy: number; width: number; height: number }): Promise<ArrayBuffer>;
    endCapture(options?: { keepPixels?: boolean }): Promise<unknown>;
  };
  start(): () => void;
  attachAssets(check: AssetCheck): void;
}

/** The platform from the shell's document-start value; "unknown" when absent. */
export function readPlatform(): string {
  try {
    const value = shellPlatform();
    if (typeof value === "string" && value) return value;
    throw new Error("no platform value");
  } catch (error) {
    console.error("Could not read the platform; platform specific actions are off:", error);
    return "unknown";
  }
}

function storedFlag(key: string): boolean {
  let raw: string | null = null;
  try {
    raw = localStorage.getItem(key);
  } catch {
    raw = null;
  }
  return raw !== null && raw !== "null" && raw !== "" && raw !== "false";
}

function enteredApp(): boolean {
  try {
    const raw = localStorage.getItem("tandrill.entry");
    if (raw === null) return false;
    const value: unknown = JSON.parse(raw);
    return value === "account" || value === "local";
  } catch {
    return false;
  }
}

/** Whether hiding the main window is allowed now. */
export function hideAllowed(): boolean {
  return enteredApp() && storedFlag("shortcut") && !storedFlag("is_fs_open");
}

const hasRich = (item: Item) => !!item.richContent && (item.richContent.items?.length ?? 0) > 0;
const hasText = (item: Item) => typeof item.text === "string" && item.text.length > 0;

function richAssetIds(item: Item): { assetId: string; types: string[] }[] {
  const out = new Map<string, string[]>();
  for (const ri of item.richContent?.items ?? []) {
    for (const f of ri.formats ?? []) {
      if (!f.assetId) continue;
      const types = out.get(f.assetId) ?? [];
      types.push(f.type);
      out.set(f.assetId, types);
    }
    for (const id of ri.images ?? []) if (!out.has(id)) out.set(id, []);
  }
  return [...out].map(([assetId, types]) => ({ assetId, types }));
}

export function createDesktopHost(inputs: DesktopHostInputs): DesktopHost {
  const { platform, development } = inputs;
  const linux = platform === "linux";
  const notify = inputs.notices ?? defaultNotices;
  const telemetry = inputs.telemetry;
  const capabilities = computeCapabilities(platform, inputs.linuxSupport, inputs.autoUpdate != null);
  const capabilityNotices = buildCapabilityNotices(platform, inputs.linuxSupport);
  let assetCheck: AssetCheck | undefined;
  let editorOpen = false;
  let blurInstalled = false;

  const check = (): AssetCheck => {
    if (!assetCheck) throw new Error(ASSETS_NOT_ATTACHED);
    return assetCheck;
  };
  const assetPath = (itemId: string, assetId: string) => `copies/${itemId}/${assetId}`;

  async function hide(): Promise<void> {
    if (!hideAllowed()) return;
    await invoke("hide_window");
  }

  async function resolveImage(item: Item): Promise<{ image: string | null; missing: boolean }> {
    const ref = localAssetRef(item.image);
    if (ref === null) return { image: item.image ?? null, missing: false };
    return (await check()(item.id, ref)) ? { image: `item:${item.id}/${ref}`, missing: false } : { image: null, missing: true };
  }

  async function writeToClipboard(
    command: "select_clipboard_item" | "recopy_clipboard_item",
    item: Item,
    requested?: ReplayMode,
  ): Promise<ClipboardWriteResult> {
    try {
      const rich = hasRich(item);
      const mode: ReplayMode =
        requested ?? ((rich && !item.richContent?.textEdited) || (!!item.image && !hasText(item)) ? "original" : "text");
      if (rich && mode === "original") {
        if ((item.richContent?.assets?.length ?? 0) === 0 && !hasText(item)) throw new Error("Clipboard content is unavailable");
        if (!item.createdAt) throw new Error("Copy is still saving");
      }
      let text = item.text ?? null;
      if (!rich && text) {
        // Unwrap only a text that is one fenced block; anything else is kept as stored.
        const body = fencedBody(text);
        if (body !== null) text = body;
      }
      const localAssets: Record<string, string> = {};
      const missingTypes: string[] = [];
      let missing = false;
      if (rich) {
        for (const { assetId, types } of richAssetIds(item)) {
          if (await check()(item.id, assetId)) {
            localAssets[assetId] = assetPath(item.id, assetId);
          } else {
            missing = true;
            for (const t of types) if (!PLAIN_TEXT_TYPES.has(t) && !missingTypes.includes(t)) missingTypes.push(t);
          }
        }
      }
      let image = item.image ?? null;
      if (!rich) {
        const resolved = await resolveImage(item);
        image = resolved.image;
        if (resolved.missing) {
          missing = true;
          if (!missingTypes.includes("public.png")) missingTypes.push("public.png");
        }
      }
      if (missing && !text) throw new Error(ASSET_NOT_HERE);
      const copiedContent: ClipboardContent = missing
        ? { text, image: null, richContent: null, localAssets: {} }
        : { text, image, richContent: item.richContent ?? null, localAssets };
      const sentMode: ReplayMode = missing ? "text" : mode;
      const result = await invoke<ClipboardWriteResult>(command, { copiedContent, mode: sentMode });
      const merged = [...(result?.missingTypes ?? [])];
      for (const t of missingTypes) if (!merged.includes(t)) merged.push(t);
      if (command === "select_clipboard_item") await hide();
      return { ...result, missingTypes: merged };
    } catch (error) {
      const message = messageOf(error);
      notify.error(message === "Copy is still saving" ? message : `Couldn't copy this item: ${message}`);
      throw error;
    }
  }

  async function saveToFile(item: Item): Promise<boolean> {
    try {
      localStorage.setItem("is_fs_open", "true");
    } catch {
      // a storage that refuses only loses the hide guard
    }
    try {
      const imageLike = !!item.image || (!hasText(item) && firstRichImage(item.richContent) !== null);
      const localAssets: Record<string, string> = {};
      if (!hasText(item) && !item.image) {
        const richImage = firstRichImage(item.richContent);
        if (richImage !== null) {
          if (!(await check()(item.id, richImage))) throw new Error(ASSET_NOT_HERE);
          localAssets[richImage] = assetPath(item.id, richImage);
        }
      }
      const resolved = await resolveImage(item);
      if (resolved.missing && imageLike) throw new Error(ASSET_NOT_HERE);
      return await invoke<boolean>("save_to_file", {
        copiedContent: { text: item.text ?? null, image: resolved.image, richContent: item.richContent ?? null, localAssets },
        kind: imageLike ? "image" : "text",
      });
    } catch (error) {
      notify.error(`Couldn't save this copy: ${messageOf(error)}`);
      throw error;
    } finally {
      try {
        localStorage.removeItem("is_fs_open");
      } catch {
        // as above
      }
    }
  }

  function filesOf(item: Item): ItemFile[] {
    if (item.files && item.files.length > 0) return item.files;
    const imageAsset = localAssetRef(item.image) ?? (!hasText(item) ? firstRichImage(item.richContent) : null);
    return imageAsset ? [{ assetId: imageAsset, name: "image.png" }] : [];
  }

  async function dragFiles(item: Item): Promise<void> {
    const files = filesOf(item);
    if (files.length === 0) throw new Error("This copy has no files to drag");
    const requests = [];
    for (const file of files) {
      if (!(await check()(item.id, file.assetId))) throw new Error("This file is not on this device");
      requests.push({ assetId: file.assetId, name: file.name, localPath: assetPath(item.id, file.assetId) });
    }
    try {
      await invoke("start_file_drag", { itemId: item.id, files: requests });
    } catch (rejection) {
      if (typeof rejection === "string") throw new Error(rejection);
      throw new Error("Couldn't start the drag", { cause: rejection });
    }
  }

  const captureHandlers = new Set<(capture: CapturedClipboard) => void>();

  const host: DesktopHost = {
    kind: "desktop",
    capabilities,
    ...(capabilityNotices ? { capabilityNotices } : {}),
    clipboard: {
      resolvesImageReferences: false,
      async paste(item, mode) {
        if (!capabilities.paste) {
          const message = capabilityNotices?.paste?.message || PASTE_UNAVAILABLE;
          throw new Error(message);
        }
        return writeToClipboard("select_clipboard_item", item, mode);
      },
      copy: (item, mode) => writeToClipboard("recopy_clipboard_item", item, mode),
      saveToFile,
      dragFiles,
      async warmDrag(item) {
        for (const file of filesOf(item)) await check()(item.id, file.assetId);
      },
      ...(inputs.dropTransfer
        ? {
            dropTransfer: inputs.dropTransfer((capture) => {
              // Exactly the handlers subscribed at this moment.
              for (const handler of [...captureHandlers]) handler(capture);
            }),
          }
        : {}),
      captures: {
        subscribe(handler) {
          captureHandlers.add(handler);
          const stop = listenNative<CapturedClipboard>("copyCreated", handler, "Failed to listen for clipboard copies:");
          return () => {
            captureHandlers.delete(handler);
            stop();
          };
        },
      },
    },
    ...(inputs.localAssets != null ? { localAssets: inputs.localAssets } : {}),
    assetUploads: inputs.uploadTransport ?? createDesktopUploadTransport(),
    urls: { openUrl: async (url) => void (await invoke("plugin:opener|open_url", { url })) },
    ...(inputs.auth != null ? { auth: inputs.auth } : {}),
    appInfo: { getVersion: () => app.getVersion(), downloadURL: linux ? inputs.downloadPage : inputs.serviceOrigin },
    analytics: telemetry.analytics,
    ...(telemetry.usage ? { usage: telemetry.usage } : {}),
    errors: telemetry.errors,
    consent: telemetry.consent,
    ...(inputs.autoUpdate != null ? { autoUpdate: inputs.autoUpdate } : {}),
    shortcuts: {
      async register(shortcut) {
        const parsed = parseShortcut(shortcut);
        if (!parsed) throw new Error(`Unsupported shortcut ${shortcut}`);
        await invoke("register_shortcut", { shortcut: parsed.text });
      },
      async unregister(shortcut) {
        if (!shortcut) return;
        await invoke("unregister_shortcut", { shortcut });
      },
      onTriggered: (handler) => listenNative("shortcut", () => handler(), "Failed to listen for the shortcut:"),
    },
    window: {
      hide,
      async show() {
        try {
          const win = currentWindow();
          try {
            await win.isVisible();
          } catch (error) {
            console.error("Failed to read window visibility:", error);
          }
          await win.show();
          await win.setAlwaysOnTop(true);
        } catch (error) {
          console.error("Failed to show window:", error);
        }
      },
      hideOnBlur() {
        if (blurInstalled) return;
        blurInstalled = true;
        const win = currentWindow();
        const quiet = (p: Promise<void>) => void p.catch((error: unknown) => console.error("Failed to hide window:", error));
        const keep = (p: Promise<UnlistenFn>, text: string) => void p.catch((error: unknown) => console.error(text, error));
        keep(
          win.onBlur(() => {
            if (!editorOpen) quiet(hide());
          }),
          "Failed to listen for window blur:",
        );
        keep(
          win.onCloseRequested(() => quiet(hide())),
          "Failed to listen for window close requests:",
        );
        // The native side shows "main" again at the end of every capture, also
        // when the overlay cancelled by itself and no end call came from here.
        listenNative("window_opened", () => {
          editorOpen = false;
        }, "Failed to listen for the window opening:");
      },
    },
    systemPreferences: {
      setAutoStart: async (on) => void (await invoke("set_auto_start", { value: development ? false : on })),
      setAutoPaste: async (on) => void (await invoke("set_item_select_behavior", { behavior: on ? 1 : 0 })),
      appliesAutoStartOnLaunch: linux,
      readSystemAccess: () => invoke("get_system_access"),
      ...(linux ? { requestPasteAccess: () => invoke("request_setup_access", { permission: "autoPaste" }) } : {}),
    },
    clipboardSettings: {
      read: () => invoke("get_clipboard_settings_status"),
      setClipboardIntegration: async (on) => void (await invoke("set_clipboard_integration_enabled", { enabled: on })),
      setSourceAttribution: async (on) => void (await invoke("set_source_attribution_enabled", { enabled: on })),
    },
    screenshot: {
      editorWindow: {
        async open(settings) {
          editorOpen = true;
          try {
            return await invoke("begin_screenshot_capture", { settings });
          } catch (error) {
            editorOpen = false;
            throw error;
          }
        },
        onAction: (handler) => listenNative("screenshot_choice", handler, "Failed to listen for screenshot actions:"),
      },
      crop: ({ sx, sy, width, height }) => invoke<ArrayBuffer>("crop_screenshot_capture", { sx, sy, width, height }),
      async endCapture(options) {
        try {
          return await invoke("end_screenshot_capture", { keepPixels: options?.keepPixels ?? false });
        } finally {
          editorOpen = false;
        }
      },
    },
    start() {
      const onContextMenu = (event: Event) => event.preventDefault();
      if (!development) document.addEventListener("contextmenu", onContextMenu);
      const stopSkipped = listenNative<SkippedFileCounts>(
        "fileSkipped",
        (counts) => {
          const text = describeSkippedFiles(counts);
          if (text) notify.warning(text);
        },
        "Failed to listen for skipped files:",
      );
      return () => {
        if (!development) document.removeEventListener("contextmenu", onContextMenu);
        stopSkipped();
      };
    },
    attachAssets(fn) {
      assetCheck = fn;
    },
  };
  return host;
}
