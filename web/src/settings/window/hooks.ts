// The settings window's live values from the native side: the clipboard
// status (polled), the system access report (read on mount and on focus),
// and the setting events.
import { useCallback, useEffect, useRef, useState } from "react";
import type { AnalyticsClient } from "../../desktop/host";

export const CLIPBOARD_POLL_MS = 2_000;

export interface ClipboardStatus {
  clipboardIntegrationEnabled: boolean;
  sourceAttributionEnabled: boolean;
}

export interface ClipboardSettingsPort {
  read(): Promise<ClipboardStatus>;
}

export interface ClipboardStatusState {
  /** Absent until a read succeeds, and again after a failed read or change. */
  status: ClipboardStatus | null;
  busy: boolean;
  /**
   * Runs one change when no other is running: the setter, a fresh read, then
   * `after` (which stores the setting and sends its event). Any failure clears
   * the status until the next good read.
   */
  change(setter: () => Promise<void>, after: () => void): Promise<void>;
}

export function useClipboardStatus(port: ClipboardSettingsPort | undefined): ClipboardStatusState {
  const [status, setStatus] = useState<ClipboardStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    if (!port) return;
    const read = () =>
      port.read().then(
        (next) => live.current && setStatus(next),
        (error: unknown) => {
          console.error("Failed to read clipboard settings:", error);
          if (live.current) setStatus(null);
        },
      );
    void read();
    const timer = setInterval(() => void read(), CLIPBOARD_POLL_MS);
    return () => {
      live.current = false;
      clearInterval(timer);
    };
  }, [port]);

  const change = useCallback(
    async (setter: () => Promise<void>, after: () => void) => {
      if (!port || busyRef.current) return;
      busyRef.current = true;
      setBusy(true);
      try {
        await setter();
        const next = await port.read();
        if (live.current) setStatus(next);
        after();
      } catch (error) {
        console.error("Failed to apply clipboard setting:", error);
        if (live.current) setStatus(null);
      } finally {
        busyRef.current = false;
        if (live.current) setBusy(false);
      }
    },
    [port],
  );

  return { status, busy, change };
}

export interface SystemAccess {
  loginItem?: string;
  pasteAccess?: string;
  screenRecordingAccess?: string;
  assignedShortcut?: string | null;
}

/** The system access report, read on mount and whenever the window gains focus; a failed read keeps the last one. */
export function useSystemAccess(read: (() => Promise<unknown>) | undefined): {
  access: SystemAccess | null;
  refresh(): Promise<void>;
} {
  const [access, setAccess] = useState<SystemAccess | null>(null);
  const live = useRef(true);
  const refresh = useCallback(async () => {
    if (!read) return;
    try {
      const report = await read();
      if (live.current && report && typeof report === "object") setAccess(report as SystemAccess);
    } catch (error) {
      console.error("Failed to read system access:", error);
    }
  }, [read]);
  useEffect(() => {
    live.current = true;
    void refresh();
    const onFocus = () => void refresh();
    window.addEventListener("focus", onFocus);
    return () => {
      live.current = false;
      window.removeEventListener("focus", onFocus);
    };
  }, [refresh]);
  return { access, refresh };
}

export interface SettingEventHost {
  kind: string;
  analytics: AnalyticsClient;
}

/** Reports "setting_toggled" on a desktop host; `immediate` for the event that switches analytics off. */
export function sendSettingEvent(host: SettingEventHost, setting: string, enabled: boolean, immediate = false): void {
  if (host.kind !== "desktop") return;
  const properties = { setting, enabled };
  try {
    if (immediate) host.analytics.trackImmediate("setting_toggled", properties);
    else host.analytics.track("setting_toggled", properties);
  } catch (error) {
    // Telemetry never reaches the user.
    console.error("Analytics event failed:", error);
  }
}
