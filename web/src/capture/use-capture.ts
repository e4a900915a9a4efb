// Capture persistence on the main page: subscribed to the host's captures
// while capture is allowed, on every route.
import { useAtomValue } from "jotai";
import { useEffect, useMemo, useRef } from "react";
import { useClipboardAssets } from "../assets/react";
import { useTandrillApp } from "../app/providers";
import { entryAtom, settingAtoms } from "../settings/registry";
import { useItemsScope } from "../store";
import { useItemListOperations } from "./list";
import { installPasteToSave, type PasteInHost } from "./paste";
import { createCaptureHandler, type CapturedClipboard } from "./persist";
import type { Enrich } from "../app/focused-editor";
import { useSyncView } from "../account/react";

export function useClipboardCapturePersistence(enrich?: () => Enrich): void {
  const services = useTandrillApp();
  const { host } = services;
  const assets = useClipboardAssets();
  const scope = useItemsScope();
  const list = useItemListOperations();
  const integration = useAtomValue(settingAtoms.clipboardIntegration);
  const attribution = useAtomValue(settingAtoms.sourceAttribution);
  const entry = useAtomValue(entryAtom);
  const { signedIn } = useSyncView();
  const allowed = integration && (entry === "account" || entry === "local" || signedIn);

  // The handler reads the values of the moment a capture arrives.
  const now = useRef({ allowed, attribution, scope, list, assets });
  now.current = { allowed, attribution, scope, list, assets };
  const handler = useMemo(
    () =>
      createCaptureHandler({
        allowed: () => now.current.allowed,
        sourceAttribution: () => now.current.attribution,
        scope: () => now.current.scope,
        save: () => ({ list: now.current.list, assets: now.current.assets }),
        ...(enrich ? { enrich } : {}),
      }),
    [enrich],
  );

  const active = allowed && scope !== null;
  useEffect(() => {
    if (!active) return;
    return host.clipboard.captures.subscribe((capture) => void handler(capture as CapturedClipboard));
  }, [active, host, handler]);

  useEffect(() => {
    if (!active) return;
    return installPasteToSave(host as unknown as PasteInHost, () => now.current.allowed);
  }, [active, host]);
}
