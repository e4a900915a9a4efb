// The root component: decides between first-run setup and the app, and lays
// out the title bar, the route content and the notice area.
import { Outlet, useNavigate, useRouterState } from "@tanstack/react-router";
import { useAtom, useAtomValue, useSetAtom } from "jotai";
import { RESET } from "jotai/utils";
import { createContext, lazy, Suspense, useCallback, useContext, useEffect, useMemo, useRef, type ReactNode } from "react";
import { Toaster } from "sonner";
import { historyCatalog } from "../i18n/history";
import { useTranslator } from "../i18n/react";
import { entryAtom, onboardingAtom, settingAtoms, shortcutSkippedAtom } from "../settings/registry";
import { notices } from "../ui/notices";
import { messageOf } from "../desktop/errors";
import { createFocusedEditorFlow, type FocusedEditorTarget } from "./focused-editor";
import { currentEnrichment } from "./root-enrichment";
import { AiLayer } from "../ai/layer";
import { useRouterPreloadSettings } from "./preload";
import { useTandrillApp } from "./providers";
import { useClipboardCapturePersistence } from "../capture/use-capture";
import { resolveOnboardingStep } from "./steps";
import { AccountPlacementsProvider, PROGRAM_PLACEMENTS } from "./account-placements";
import { SignInSettledContext } from "./session";
import { useStartupHook } from "./startup";
import { TitleBar } from "./title-bar";
import { EnterpriseSummaryBridge } from "../enterprise/hooks";
import { UpdateBanner } from "../updates/banner";
import { useScreenshotButton, useScreenshotChoices } from "../screenshot/main/use-screenshots";
import { createDialogOpenAtom, deleteDialogOpenAtom } from "../history/state";
import { newTagDialogOpenAtom } from "../history/tags/state";
import { bugReportOpenAtom, featureRequestOpenAtom } from "../support/state";
import { AccountRoot } from "../sync/account-root";
import { useAccountSeams, useSyncView } from "../account/react";
import { AccountDialogs } from "../account/section";
import { ResetDialog, resetDialogOpenAtom } from "../reset/dialog";

const DeleteItemsDialog = lazy(() => import("../history/delete-dialog"));
const NewTagDialog = lazy(() => import("../history/tags/new-tag-dialog"));
const FeedbackDialogs = lazy(() => import("../support/dialog"));

/** The page-wide dialogs of the layout; each loads when first opened. */
function PageDialogs() {
  const deleteOpen = useAtomValue(deleteDialogOpenAtom);
  const newTagOpen = useAtomValue(newTagDialogOpenAtom);
  const bugReportOpen = useAtomValue(bugReportOpenAtom);
  const featureRequestOpen = useAtomValue(featureRequestOpenAtom);
  const resetOpen = useAtomValue(resetDialogOpenAtom);
  return (
    <Suspense fallback={null}>
      {deleteOpen && <DeleteItemsDialog />}
      {newTagOpen && <NewTagDialog />}
      {(bugReportOpen || featureRequestOpen) && <FeedbackDialogs bugReport={bugReportOpen} featureRequest={featureRequestOpen} />}
      <AccountDialogs />
      {resetOpen && <ResetDialog />}
    </Suspense>
  );
}

export { setFocusedEditorEnrichment } from "./root-enrichment";

const ResetContext = createContext<(() => void) | null>(null);

/** Starts first-run setup again; the reset confirmation of the layout calls it. */
export function useRequestReset(): () => void {
  const reset = useContext(ResetContext);
  if (!reset) throw new Error("useRequestReset must be used inside the root component");
  return reset;
}


/** The page-wide behaviours of the main window, installed once after the first render. */
function PageBehaviours() {
  const services = useTandrillApp();
  const { signedIn } = useSyncView();
  useAccountSeams();
  // The stored settings reach the native side; the host's blur listeners are
  // installed once per page, so a second run of that effect adds none.
  useStartupHook(services.host, signedIn);
  useClipboardCapturePersistence(currentEnrichment);
  useScreenshotChoices();
  return null;
}

/** The account root of the main window: the signed-in user of the sync view runs its engine. */
function SyncAccountRoot(props: { children: ReactNode }) {
  const services = useTandrillApp();
  const { userId } = useSyncView();
  return (
    <AccountRoot userId={userId} syncEngineFor={services.syncEngineFor}>
      {props.children}
    </AccountRoot>
  );
}

function SkipLink() {
  const t = useTranslator(historyCatalog);
  return (
    <a
      href="#main-content"
      className="skip-link btn btn-sm"
      onClick={(event) => {
        // The hash holds the route; move focus without touching it.
        event.preventDefault();
        document.getElementById("main-content")?.focus();
      }}
    >
      {t("shell.skipToContent")}
    </a>
  );
}

export function Root() {
  const services = useTandrillApp();
  const { host, items } = services;
  const navigate = useNavigate();
  const pathname = useRouterState({ select: (s) => s.location.pathname });
  const [entry, setEntry] = useAtom(entryAtom);
  const [onboarding, setOnboarding] = useAtom(onboardingAtom);
  const shortcut = useAtomValue(settingAtoms.shortcut);
  const skipped = useAtomValue(shortcutSkippedAtom);
  const syncView = useSyncView();
  const signedIn = syncView.signedIn;
  // The first session read is done: before it, setup neither shows nor starts.
  const signInSettled = syncView.settled;
  const preloadSettings = useRouterPreloadSettings();

  useEffect(() => {
    if (signedIn && entry !== "account") setEntry("account");
  }, [signedIn, entry, setEntry]);

  const caps = host.capabilities;
  const shortcutDone = !host.shortcuts || !(caps.globalShortcut || caps.inPageShortcut) || !!shortcut || skipped;
  const step = resolveOnboardingStep(onboarding, signedIn || entry !== null, shortcutDone);
  const needsOnboarding = step !== null;

  useEffect(() => {
    if (!signInSettled || !needsOnboarding) return;
    if (onboarding === null) setOnboarding("started");
    if (pathname !== "/welcome") void navigate({ to: "/welcome", replace: true });
    void host.window.show();
    // Run when onboarding becomes due, not on every route change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [signInSettled, needsOnboarding]);

  useEffect(() => preloadSettings(), [preloadSettings]);

  const viewRef = useRef(syncView);
  viewRef.current = syncView;
  const flow = useMemo(
    () =>
      createFocusedEditorFlow({
        currentUserId: () => viewRef.current.userId,
        signInSettled: () => viewRef.current.settled,
        enrich: currentEnrichment,
        getItem: (itemId) => items.store.getItem(itemId),
      }),
    [],
  );
  useEffect(() => () => flow.stop(), [flow]);
  const openFocusedEditor = useCallback(
    (target: FocusedEditorTarget) =>
      flow.open(target).catch((error: unknown) => notices.error(messageOf(error))),
    [flow],
  );

  const requestReset = useCallback(() => {
    setOnboarding(RESET);
    void navigate({ to: "/welcome" });
  }, [setOnboarding, navigate]);

  const setCreateOpen = useSetAtom(createDialogOpenAtom);
  const openCreate = useCallback(() => {
    setCreateOpen(true);
    if (pathname !== "/") void navigate({ to: "/" });
  }, [setCreateOpen, pathname, navigate]);

  const screenshot = useScreenshotButton();
  const onWelcome = pathname === "/welcome";
  const onSignIn = pathname === "/sign-in";
  const showContent = onWelcome ? signInSettled : !needsOnboarding;

  return (
    <AccountPlacementsProvider value={PROGRAM_PLACEMENTS}>
    <SignInSettledContext.Provider value={signInSettled}>
    <ResetContext.Provider value={requestReset}>
    <SyncAccountRoot>
    <div className="flex h-screen flex-col">
      {!onSignIn && <SkipLink />}
      {!onWelcome && (
        <TitleBar
          setupMode={onSignIn}
          {...(caps.pasteIn ? {} : { onNewItem: openCreate })}
          onOpenFocusedEditor={() => void openFocusedEditor({ kind: "create" })}
          screenshot={screenshot}
        />
      )}
      <UpdateBanner host={host} />
      <div className="min-h-0 flex-1">{showContent && <Outlet />}</div>
      {showContent && !onWelcome && !onSignIn && <PageDialogs />}
      <EnterpriseSummaryBridge />
      <Toaster position="bottom-center" richColors />
      <PageBehaviours />
      {showContent && !onWelcome && !onSignIn && <AiLayer />}
    </div>
    </SyncAccountRoot>
    </ResetContext.Provider>
    </SignInSettledContext.Provider>
    </AccountPlacementsProvider>
  );
}
