// The update banner under the title bar of the main window, and the hook that
// runs the update controller for as long as the window's shell is mounted.
import { useAtomValue } from "jotai";
import { useEffect, useState } from "react";
import type { DesktopHost } from "../desktop/host";
import { historyCatalog } from "../i18n/history";
import { useTranslator } from "../i18n/react";
import { settingAtoms } from "../settings/registry";
import { notices } from "../ui/notices";
import { bannerVisible, UpdateController, type UpdateView, type WakeSignal } from "./controller";

// The product's automatic-update switch; this product ships with it on.
const PRODUCT_AUTO_UPDATE = true;

const browserWake: WakeSignal = (wake) => {
  const onVisible = () => {
    if (document.visibilityState === "visible") wake();
  };
  window.addEventListener("online", wake);
  document.addEventListener("visibilitychange", onVisible);
  return () => {
    window.removeEventListener("online", wake);
    document.removeEventListener("visibilitychange", onVisible);
  };
};

export interface UpdateControls {
  view: UpdateView;
  later(): void;
  restart(): void;
}

export function useUpdateController(host: Pick<DesktopHost, "capabilities" | "autoUpdate" | "analytics">): UpdateControls {
  const t = useTranslator(historyCatalog);
  const setting = useAtomValue(settingAtoms.autoUpdate);
  const [controller, setController] = useState<UpdateController | null>(null);
  const [view, setView] = useState<UpdateView>({ state: { kind: "idle" }, dismissed: false });

  useEffect(() => {
    const c = new UpdateController({
      port: host.autoUpdate ?? null,
      analytics: host.analytics,
      toasts: notices,
      logger: { error: (message, error) => console.error(message, error) },
      messages: { downloadFailed: t("autoUpdate.downloadFailed"), installFailed: t("autoUpdate.installFailed") },
      wake: browserWake,
    });
    c.subscribe(setView);
    setController(c);
    return () => {
      c.dispose();
      setView({ state: { kind: "idle" }, dismissed: false });
    };
    // One controller per mount of the shell.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [host]);

  const declared = host.capabilities.appAutoUpdate;
  const present = host.autoUpdate != null;
  useEffect(() => {
    controller?.setEnabling(declared && present && setting && PRODUCT_AUTO_UPDATE, `${declared}|${present}|${setting}`);
  }, [controller, declared, present, setting]);

  return {
    view,
    later: () => controller?.later(),
    restart: () => void controller?.restart(),
  };
}

export function UpdateBanner({ host }: { host: Pick<DesktopHost, "capabilities" | "autoUpdate" | "analytics"> }) {
  const t = useTranslator(historyCatalog);
  const { view, later, restart } = useUpdateController(host);
  const state = view.state;
  const shown = bannerVisible(view);
  let title = "";
  let message = "";
  let percent: number | null = null;
  if (state.kind === "downloading") {
    title = t("autoUpdate.title", { version: state.version });
    if (state.total !== null && state.total > 0) {
      percent = Math.min(100, Math.round((state.downloaded / state.total) * 100));
      message = t("autoUpdate.downloading", { version: state.version, percent });
    } else {
      message = t("autoUpdate.downloadingUnknown", { version: state.version });
    }
  } else if (state.kind === "ready") {
    title = t("autoUpdate.readyTitle", { version: state.version });
    message = t("autoUpdate.readyMessage");
  } else if (state.kind === "installing") {
    title = t("autoUpdate.title", { version: state.version });
    message = t("autoUpdate.installing", { version: state.version });
  }
  // The live region stays in the page so that a screen reader hears each change.
  return (
    <div role="status" aria-live="polite" data-testid="update-banner-region">
      {shown && (
        <div className="flex items-center gap-3 border-b px-3 py-2 text-sm" data-testid="update-banner">
          <div className="min-w-0 flex-1">
            <p className="font-medium">{title}</p>
            <p>{message}</p>
            {state.kind === "downloading" && (
              <progress
                className="w-full"
                aria-label={t("autoUpdate.progress")}
                max={100}
                {...(percent !== null ? { value: percent } : {})}
              />
            )}
          </div>
          {state.kind === "ready" && (
            <>
              <button type="button" className="btn btn-sm" onClick={restart}>
                {t("autoUpdate.restart")}
              </button>
              <button type="button" className="btn btn-sm" onClick={later}>
                {t("autoUpdate.later")}
              </button>
            </>
          )}
        </div>
      )}
    </div>
  );
}
