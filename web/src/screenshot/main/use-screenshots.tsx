// The main window's side of screenshots: begins a capture from the title
// bar and handles every choice the overlay hands back. The choice listener
// is mounted once per page, so a route change neither drops nor doubles one.
import { useAtomValue, useSetAtom } from "jotai";
import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { aiAccessAtom, aiConsentDialogOpenAtom } from "../../ai/state";
import { currentEnrichment } from "../../app/root-enrichment";
import { useTandrillApp } from "../../app/providers";
import type { LocalAssets } from "../../assets/local";
import { pendingScreenshotsAtom } from "../../history/state";
import { historyCatalog } from "../../i18n/history";
import { useTranslator } from "../../i18n/react";
import { newId } from "../../model";
import { notices } from "../../ui/notices";
import { createChoiceHandler } from "./choice";
import { allowedScreenshotActions, useScreenshotSettings } from "./settings";

/** Mounts the choice listener; call once, in the layout's page behaviours. */
export function useScreenshotChoices(): void {
  const services = useTandrillApp();
  const { host } = services;
  const t = useTranslator(historyCatalog);
  const access = useAtomValue(aiAccessAtom);
  const setPending = useSetAtom(pendingScreenshotsAtom);
  const openConsent = useSetAtom(aiConsentDialogOpenAtom);
  const accessRef = useRef(access);
  accessRef.current = access;
  const tRef = useRef(t);
  tRef.current = t;

  // A new scope (user or consent) aborts what the old one started.
  const scope = useRef(new AbortController());
  useEffect(() => {
    scope.current.abort();
    scope.current = new AbortController();
  }, [access.userId, access.consentGranted]);

  useEffect(() => {
    const port = host.screenshot;
    if (!port) return;
    const handle = createChoiceHandler({
      screenshot: port,
      local: host.localAssets as unknown as LocalAssets,
      createItem: (item) => services.items.store.createItem(item),
      getItem: (itemId) => services.items.store.getItem(itemId),
      copy: host.capabilities.copy ? (item) => host.clipboard.copy(item) : null,
      ai: () => {
        const a = accessRef.current;
        const allowed = allowedScreenshotActions(host.capabilities);
        return {
          hasClient: a.available,
          ocr: allowed.extract,
          describeImage: allowed.describe,
          consentGranted: a.consentGranted,
          run: (kind, body, signal) => a.run(kind, body, signal),
          refreshConsent: () => a.refreshConsent(),
        };
      },
      openConsent: () => openConsent(true),
      signal: () => scope.current.signal,
      enrichment: () => {
        if (!accessRef.current.available) return null;
        return currentEnrichment();
      },
      newId,
      renderMarkup: async (png, markup) => (await import("../render-markup")).renderMarkup(png, markup),
      pending: {
        add: (entry) => setPending((list) => [entry, ...list]),
        remove: (id) => setPending((list) => list.filter((e) => e.id !== id)),
      },
      toast: {
        success: (m) => void toast.success(m),
        warning: (m) => notices.warning(m),
        error: (m) => notices.error(m),
      },
      get t() {
        return tRef.current;
      },
    });
    return port.editorWindow.onAction((choice) => void handle(choice));
    // The port and services live as long as the page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

/** The title bar's Screenshot button: absent in setup and without the host's screenshot port. */
export function useScreenshotButton(): { available: boolean; pending: boolean; begin: () => void } {
  const services = useTandrillApp();
  const { host } = services;
  const t = useTranslator(historyCatalog);
  const settings = useScreenshotSettings(host.capabilities, services.isSignedIn());
  const [pending, setPending] = useState(false);
  const begin = useCallback(() => {
    if (!host.screenshot || pending) return;
    setPending(true);
    host.screenshot.editorWindow
      .open(settings)
      .catch((error: unknown) => {
        console.error("Screenshot failed:", error);
        const kind = (error as { kind?: unknown } | null)?.kind;
        notices.error(t(kind === "portal-declined" ? "toast.screenshotPortalDeclined" : "toast.screenshotFailed"));
      })
      .finally(() => setPending(false));
  }, [host, pending, settings, t]);
  return { available: !!host.screenshot && host.capabilities.screenshot, pending, begin };
}
