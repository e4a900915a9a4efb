// The front end's start-up hook: pushes the stored settings to the native
// side at every start and again whenever a stored value changes (launch at
// login, paste on pick, the capture flags, the stored shortcut), and applies
// the theme and the glass tint to the document.
import { useAtomValue, useSetAtom, useStore } from "jotai";
import { useEffect, useRef } from "react";
import { toast } from "sonner";
import { parseShortcut } from "../desktop/shortcut";
import type { DesktopHost } from "../desktop/host";
import { userIdAtom } from "../history/state";
import { historyCatalog } from "../i18n/history";
import { useTranslator } from "../i18n/react";
import { entryAtom, settingAtoms } from "../settings/registry";
import type { SettingAtom } from "../settings/storage-atom";
import { applyTheme, readStoredTheme, resolveTheme, systemPrefersDark, type ResolvedTheme } from "../settings/theme";
import { useAccountPlacements } from "./account-placements";
import { appVersionAtom } from "./app-version";

/** The one toast the stored shortcut's problems share, so a new one replaces the old. */
export const STORED_SHORTCUT_TOAST = "stored-shortcut";

/** The glass tint for a stored strength: 15% to 90%, 38% when none is stored. */
export function glassTint(strength: number | null): string {
  const s = strength === null || !Number.isFinite(strength) ? 0.3 : Math.min(1, Math.max(0, strength));
  return `${Math.round(100 * (0.15 + 0.75 * s))}%`;
}

/** Light (0) or Dark (1) when one is stored; anything else follows the system. */
function fixedTheme(stored: string | null): ResolvedTheme | null {
  if (stored === null) return null;
  try {
    const value: unknown = JSON.parse(stored);
    return value === 1 ? "dark" : value === 0 ? "light" : null;
  } catch {
    return null;
  }
}

/**
 * A setting that reads storage only once something subscribes to it: the
 * first render sees its default, and the stored value arrives right after.
 * `current()` reads the store when the effect runs, so the first push already
 * sends the stored value; `changed()` keeps the re-render that follows from
 * sending the same value again.
 */
function useStoredSetting<T>(setting: SettingAtom<T>) {
  const store = useStore();
  const value = useAtomValue(setting);
  const last = useRef<{ value: T } | null>(null);
  return {
    value,
    current: () => store.get(setting),
    changed(next: T): boolean {
      if (last.current !== null && Object.is(last.current.value, next)) return false;
      last.current = { value: next };
      return true;
    },
  };
}

const log = (lead: string) => (error: unknown) => console.error(lead, error);

export function useStartupHook(host: DesktopHost, signedIn: boolean): void {
  const caps = host.capabilities;
  const t = useTranslator(historyCatalog);

  // 1. Finishing a browser sign-in that was under way when the page loaded.
  useAccountPlacements().useSignInCompletion();

  // 2. Error reports name the signed-in user.
  const userId = useAtomValue(userIdAtom);
  useEffect(() => host.errors.setUser(userId), [host, userId]);

  // 3. The host's own page behaviours.
  useEffect(() => host.start(), [host]);

  // 4. The theme, following the system while it is "System".
  const theme = useAtomValue(settingAtoms.theme);
  useEffect(() => {
    const fixed = fixedTheme(readStoredTheme());
    if (fixed !== null) {
      applyTheme(fixed);
      return;
    }
    applyTheme(resolveTheme(null, systemPrefersDark()));
    let query: MediaQueryList;
    try {
      query = window.matchMedia("(prefers-color-scheme: dark)");
    } catch {
      return;
    }
    const follow = () => applyTheme(resolveTheme(null, query.matches));
    query.addEventListener("change", follow);
    return () => query.removeEventListener("change", follow);
  }, [theme]);

  // 5. The glass tint.
  const strength = useAtomValue(settingAtoms.translucentWindowStrength);
  useEffect(() => {
    document.documentElement.style.setProperty("--glass-tint", glassTint(strength));
  }, [strength]);

  // 6. Launch at login.
  const autoStart = useStoredSetting(settingAtoms.autoStart);
  useEffect(() => {
    if (host.systemPreferences.appliesAutoStartOnLaunch === false) return;
    const value = autoStart.current();
    if (!autoStart.changed(value)) return;
    host.systemPreferences.setAutoStart(value).catch(log("Failed to apply the launch-on-startup setting:"));
  }, [host, autoStart.value]);

  // 7. Paste on pick.
  const autoPaste = useStoredSetting(settingAtoms.autoPaste);
  useEffect(() => {
    if (!caps.autoPaste) return;
    const value = autoPaste.current();
    if (!autoPaste.changed(value)) return;
    host.systemPreferences.setAutoPaste(value).catch(log("Failed to apply the auto-paste setting:"));
  }, [host, caps.autoPaste, autoPaste.value]);

  // 8. The capture flags: capture only once the user has entered, each run queued behind the last.
  const entry = useAtomValue(entryAtom);
  const integration = useAtomValue(settingAtoms.clipboardIntegration);
  const attribution = useAtomValue(settingAtoms.sourceAttribution);
  const captureWanted = integration && (signedIn || entry !== null);
  const attributionWanted = attribution && captureWanted;
  const captureQueue = useRef<Promise<void> | null>(null);
  useEffect(() => {
    const port = host.clipboardSettings;
    if (!caps.clipboardCapture || !port) return;
    let cancelled = false;
    const run = async () => {
      if (cancelled) return;
      let status = await port.read();
      if (cancelled) return;
      if (status.clipboardIntegrationEnabled !== captureWanted) {
        await port.setClipboardIntegration(captureWanted);
        if (cancelled) return;
        // Attribution reads true only while capture is on: read again to see a flag left on while it was off.
        status = await port.read();
        if (cancelled) return;
      }
      if (status.sourceAttributionEnabled !== attributionWanted) await port.setSourceAttribution(attributionWanted);
    };
    const previous = captureQueue.current;
    // The first run starts at once; later ones wait for the one before, failed or not.
    const current = (previous ? previous.then(run) : run()).catch(log("Failed to apply clipboard settings:"));
    captureQueue.current = current;
    void current.finally(() => {
      if (captureQueue.current === current) captureQueue.current = null;
    });
    return () => {
      cancelled = true;
    };
  }, [host, caps.clipboardCapture, captureWanted, attributionWanted]);

  // 9. Hiding on blur and on a close request.
  useEffect(() => host.window.hideOnBlur(), [host]);

  // 10. The program's version, for the About block.
  const setVersion = useSetAtom(appVersionAtom);
  useEffect(() => {
    let cancelled = false;
    host.appInfo.getVersion().then(
      (version) => {
        if (!cancelled && typeof version === "string" && version !== "") setVersion(version);
      },
      log("Failed to read the app version:"),
    );
    return () => {
      cancelled = true;
    };
  }, [host, setVersion]);

  // 11. The stored shortcut, registered again so that it works after a restart.
  const shortcut = useAtomValue(settingAtoms.shortcut);
  const canRegister = (caps.globalShortcut || caps.inPageShortcut) && typeof host.shortcuts?.register === "function";
  useEffect(() => {
    if (!canRegister || !shortcut) {
      toast.dismiss(STORED_SHORTCUT_TOAST);
      return;
    }
    if (!parseShortcut(shortcut)) {
      toast.error(t("toast.shortcutUnsupported"), { id: STORED_SHORTCUT_TOAST });
      return;
    }
    let cancelled = false;
    host.shortcuts.register(shortcut).then(
      () => {
        if (!cancelled) toast.dismiss(STORED_SHORTCUT_TOAST);
      },
      (error: unknown) => {
        console.error("Failed to register the stored shortcut:", error);
        if (cancelled) return;
        // Stays until the user dismisses it: the shortcut does nothing until it is changed.
        toast.error(t("toast.shortcutRegisterFailed"), { id: STORED_SHORTCUT_TOAST, duration: Infinity, dismissible: true, closeButton: true });
      },
    );
    return () => {
      cancelled = true;
    };
  }, [host, canRegister, shortcut, t]);
  useEffect(() => () => void toast.dismiss(STORED_SHORTCUT_TOAST), []);
}
