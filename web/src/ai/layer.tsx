// The layout's AI layer: the session's client and consent, the item-action
// runner the menu and cards read, automatic enrichment for new copies, and the
// consent and chat dialogs.
import { useAtomValue, useSetAtom, useStore } from "jotai";
import { lazy, Suspense, useEffect, useMemo, useRef } from "react";
import { toast } from "sonner";
import { setFocusedEditorEnrichment } from "../app/root-enrichment";
import { useTandrillApp } from "../app/providers";
import { useRefetchItemLists } from "../capture/list";
import { historyCatalog, type HistoryKey } from "../i18n/history";
import { useTranslator } from "../i18n/react";
import { settingAtoms } from "../settings/registry";
import { userIdAtom } from "../history/state";
import { assistedSearchAiClientAtom } from "../history/filters/seams";
import { setTaggingAtom } from "../history/tags/state";
import { newId } from "../model/ids";
import type { Item } from "../lib/item";
import { AiConsentDialog, useAiConsent } from "./consent";
import { createEnrichment } from "./enrich";
import { createAiItemActions } from "./item-actions";
import type { AiActionRunner, AiItemAction, RunningAiAction } from "./runner";
import {
  aiAccessAtom,
  aiClientAtom,
  aiConsentDialogOpenAtom,
  aiRunnerAtom,
  chatDialogOpenAtom,
  INERT_AI_ACCESS,
} from "./state";
import { INERT_AI_RUNNER } from "./runner";
import { useSyncView } from "../account/react";

const ChatDialog = lazy(() => import("../history/chat/chat-dialog"));

/** Product switches of the AI features; all on in this build. */
export const AI_SWITCHES: Readonly<Record<AiItemAction | "autoTagging" | "chat", boolean>> = Object.freeze({
  rephrase: true,
  translate: true,
  ocr: true,
  describe: true,
  autoTagging: true,
  chat: true,
});

/** How long a new result may take to appear in the list before the toast offers to open it. */
export const RESULT_WAIT_MS = 3_000;
/** Opens a copy in the peek view; the rewind and peek piece supplies it. */
export type PeekOpener = (itemId: string) => void;
let peekOpener: PeekOpener | null = null;
export function setAiResultPeekOpener(open: PeekOpener | null): void {
  peekOpener = open;
}

const KIND_KEY: Partial<Record<string, HistoryKey>> = {
  rephrased: "kind.rephrased",
  translated_text: "kind.translatedText",
  ocr_extracted: "kind.ocrExtracted",
  image_description: "kind.imageDescription",
};

function cardOf(id: string): HTMLElement | null {
  return document.querySelector<HTMLElement>(`[data-item-id="${CSS.escape(id)}"]`);
}

/** Waits until the card of `id` is in the page, or gives up after `ms`. */
function waitForCard(id: string, ms: number): Promise<HTMLElement | null> {
  const found = cardOf(id);
  if (found) return Promise.resolve(found);
  return new Promise((ok) => {
    const observer = new MutationObserver(() => {
      const card = cardOf(id);
      if (card) finish(card);
    });
    const timer = setTimeout(() => finish(null), ms);
    function finish(card: HTMLElement | null) {
      observer.disconnect();
      clearTimeout(timer);
      ok(card);
    }
    observer.observe(document.body, { childList: true, subtree: true });
  });
}

export function AiLayer() {
  const services = useTandrillApp();
  const { host, items, assets, registry } = services;
  const { signedIn, userId } = useSyncView();
  const client = useMemo(() => services.aiFor?.(signedIn) ?? null, [services, signedIn]);
  const consent = useAiConsent(client, userId, true);
  const autoTagging = useAtomValue(settingAtoms.autoTagging);
  const setRunner = useSetAtom(aiRunnerAtom);
  const setAccess = useSetAtom(aiAccessAtom);
  const setClient = useSetAtom(aiClientAtom);
  const setSearchClient = useSetAtom(assistedSearchAiClientAtom);
  const setConsentOpen = useSetAtom(aiConsentDialogOpenAtom);
  const chatOpen = useAtomValue(chatDialogOpenAtom);
  const state = useStore();
  const refetchItems = useRefetchItemLists();
  const t = useTranslator(historyCatalog);

  const scope = `${userId ?? "device"}:${consent.granted}`;
  const live = useRef({ client, scope, granted: consent.granted, consent, t, autoTagging, refetchItems });
  live.current = { client, scope, granted: consent.granted, consent, t, autoTagging, refetchItems };
  const sessionAbort = useRef(new AbortController());

  const actions = useMemo(
    () =>
      createAiItemActions({
        client: () => live.current.client,
        scope: () => live.current.scope,
        consentGranted: () => live.current.granted,
        enabled: (action) => AI_SWITCHES[action],
        openConsent: () => setConsentOpen(true),
        refreshConsent: () => live.current.consent.refresh(),
        getItem: (id) => items.store.getItem(id),
        createItem: (item) => items.store.createItem(item),
        readAsset: (copyId, assetId) => assets.readAsset(copyId, assetId),
        newId,
        hostKind: host.kind,
        analytics: (event, properties) => host.analytics.track(event, properties),
        onRunningChange: (running) => publish(running),
        onCreated: (result, source) => void showResult(result, source),
        onError: (message) => void toast.error(message),
      }),
    // The runner lives as long as the layer; the session's values are read through `live`.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );

  async function showResult(result: Item, source: Item) {
    const tr = live.current.t;
    const sourceHadFocus = (() => {
      const active = document.activeElement;
      return !active || active === document.body || !!cardOf(source.id)?.contains(active);
    })();
    await live.current.refetchItems();
    const card = await waitForCard(result.id, RESULT_WAIT_MS);
    const kind = tr(KIND_KEY[String(result.derivationKind)] ?? "kind.rephrased");
    if (card) {
      const smooth = !window.matchMedia?.("(prefers-reduced-motion: reduce)").matches;
      card.scrollIntoView({ block: "start", behavior: smooth ? "smooth" : "auto" });
      if (sourceHadFocus) card.focus({ preventScroll: true });
      return;
    }
    const open = peekOpener;
    toast.success(tr("copy.created", { kind }), open ? { action: { label: tr("ai.open"), onClick: () => open(result.id) } } : {});
  }

  function publish(running: readonly RunningAiAction[]) {
    const runner: AiActionRunner = {
      available: live.current.client !== null,
      consentGranted: live.current.granted,
      start: (action, itemId, options) => actions.start(action, itemId, options),
      requestConsent: () => setConsentOpen(true),
      isRunning: (action, itemId) => actions.isRunning(action, itemId),
      running,
    };
    setRunner(runner);
  }

  useEffect(() => {
    actions.syncScope();
    sessionAbort.current.abort();
    sessionAbort.current = new AbortController();
    publish([]);
    setClient(consent.granted ? client : null);
    setSearchClient(
      client
        ? {
            available: true,
            consentGranted: consent.granted,
            userId,
            run: (kind, body, signal) => client.run(kind, body, signal),
            refreshConsent: async () => void (await live.current.consent.refresh()),
          }
        : null,
    );
    setAccess(
      client
        ? {
            available: true,
            consentGranted: consent.granted,
            userId,
            run: (kind, body, signal) => client.run(kind as never, body, signal),
            refreshConsent: () => live.current.consent.refresh(),
          }
        : INERT_AI_ACCESS,
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [scope, client]);

  useEffect(
    () => () => {
      actions.abortAll();
      sessionAbort.current.abort();
      setRunner(INERT_AI_RUNNER);
      setAccess(INERT_AI_ACCESS);
      setClient(null);
      setSearchClient(null);
    },
    [actions, setRunner, setAccess, setClient, setSearchClient],
  );

  const enrich = useMemo(
    () =>
      createEnrichment({
        client: () => {
          const s = live.current;
          return AI_SWITCHES.autoTagging && s.autoTagging && s.granted ? s.client : null;
        },
        registry,
        getItem: (id, signal) => items.store.getItem(id, signal),
        readAsset: (copyId, assetId) => assets.readAsset(copyId, assetId),
        apply: (input) => (services.deviceAi ? services.deviceAi.applyEnrichment(input) : Promise.resolve()),
        beingTagged: {
          add: (id) => state.set(setTaggingAtom, { id, on: true }),
          remove: (id) => state.set(setTaggingAtom, { id, on: false }),
        },
        refreshConsent: () => live.current.consent.refresh(),
        signal: () => sessionAbort.current.signal,
      }),
    [registry, items, assets, services, state],
  );
  useEffect(() => {
    setFocusedEditorEnrichment(async (item, options) => {
      await enrich(item, options);
      await live.current.refetchItems();
    });
    return () => setFocusedEditorEnrichment(null);
  }, [enrich]);

  if (!client) return null;
  return (
    <>
      <AiConsentDialog consent={consent} />
      {consent.granted && chatOpen && (
        <Suspense fallback={null}>
          <ChatDialog key={userId ?? "device"} client={client} />
        </Suspense>
      )}
    </>
  );
}
