// The history window: the feed and everything around it.
import { useAtomValue, useSetAtom } from "jotai";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTandrillApp } from "../app/providers";
import { historyCatalog, type HistoryKey } from "../i18n/history";
import { useTranslator } from "../i18n/react";
import { DEFAULT_COLLECTION_ID, filterKey, type Item } from "../model";
import { messageOf } from "../desktop/errors";
import { notices } from "../ui/notices";
import { useItemsScope } from "../store";
import { ArrivalsBanner, useHiddenArrivals } from "./arrivals";
import { CreateItemDialog } from "./create-dialog";
import { COLLECTION_MOVE_TYPE, DropTarget } from "./drop-target";
import { EmptyState, LoadingState, emptyKindOf, useSearchHold } from "./empty-state";
import { Feed, type FeedHandle } from "./feed";
import { canMove, canMutate, collectionOf, isSelected, rankedSearchText, selectionActive, writableCollections, type Rights } from "./list";
import { CollectionTabs, draggedItemAtom, startCollectionDrag } from "./collections/tab-strip";
import { useCollectionScopeRules } from "./collections/use-collection-scope";
import { TagFooter } from "./tags/tag-footer";
import { ItemCard } from "./card/ItemCard";
import { useCopyActions } from "./actions/copy-actions";
import { useItemMenu } from "./actions/use-item-menu";
import { RangeBanner, RewindHandle, RewindRail, RAIL_WIDTH } from "./rewind/RewindViews";
import { useRewind } from "./rewind/use-rewind";
import { PeekDialog, PeekProvider, SourceButton, usePeekStack } from "./rewind/peek";
import { useRangeHandOff } from "./rewind/hand-off";
import { SelectionBar } from "./selection-bar";
import { ChatButton } from "./chat/chat-button";
import { AiActionsProvider } from "../ai/menu-seam";
import { aiStatusText } from "../ai/runner";
import { aiRunnerAtom } from "../ai/state";
import { pendingItemsAtom, pendingScreenshotsAtom, userIdAtom, type PendingScreenshot } from "./state";
import { UpdateNotice, useAvailableUpdate } from "./update-notice";
import { useCollectionsList } from "./use-collections";
import { useHistoryItems, useHistoryListEffects } from "./use-history-items";
import { useItemFilter } from "./use-item-filter";
import { HistoryHeader, sourceBadgeAction, typeBadgeAction, useAssistedSearch } from "./filters";
import { useSyncView } from "../account/react";

export const FIRST_PAGE_MARK = "tandrill:feed-first-page";
const REWIND_LABELS = { locale: "en" };

const PENDING_SCREENSHOT_KEYS: Readonly<Record<PendingScreenshot["kind"], HistoryKey>> = {
  save: "screenshot.pendingSave",
  extract: "screenshot.pendingExtract",
  describe: "screenshot.pendingDescribe",
};

function ScreenshotPlaceholder(props: { action: PendingScreenshot }) {
  const t = useTranslator(historyCatalog);
  const text = PENDING_SCREENSHOT_KEYS[props.action.kind];
  return (
    <article aria-busy="true" className="card card-border bg-base-100 my-1 ml-[10px] mr-2 p-2 text-sm" data-screenshot-pending={props.action.id}>
      <div className="flex items-center gap-2">
        <span className="badge badge-sm">image</span>
        <span className="text-xs opacity-70">{t(text)}</span>
      </div>
      <div className="mt-2 flex flex-col gap-1" aria-hidden>
        <div className="skeleton h-3 w-full" />
        <div className="skeleton h-3 w-5/6" />
        <div className="skeleton h-3 w-2/3" />
      </div>
    </article>
  );
}

export function HistoryWindow() {
  useHistoryListEffects();
  useCollectionScopeRules();
  const t = useTranslator(historyCatalog);
  const services = useTandrillApp();
  const { signedIn } = useSyncView();
  const { host } = services;
  const scope = useItemsScope();
  const list = useHistoryItems();
  const filter = useItemFilter();
  const collections = useCollectionsList();
  const userId = useAtomValue(userIdAtom);
  const aiRunning = useAtomValue(aiRunnerAtom).running;
  const screenshots = useAtomValue(pendingScreenshotsAtom);
  const arrivals = useHiddenArrivals(list.filter);
  const update = useAvailableUpdate();
  const feed = useRef<FeedHandle | null>(null);
  const copy = useCopyActions({ refresh: list.refetchItems });
  const pending = useAtomValue(pendingItemsAtom);
  const pendingIds = useMemo(() => new Set(pending.map((p) => p.id)), [pending]);
  useAssistedSearch(list.items);

  const rights: Rights = useMemo(
    () => ({ collections: collections.status === "ready" ? collections.collections : null, userId }),
    [collections.status, collections.collections, userId],
  );
  const active = selectionActive(list.selection, list.loadedItemCount, list.allPagesLoaded);
  const deleteItem = list.deleteItem;
  const deleteNow = useCallback(
    (doomed: Item) =>
      deleteItem({ itemId: doomed.id }).catch((error: unknown) => {
        notices.error(`Couldn't delete this item: ${messageOf(error)}`);
      }),
    [deleteItem],
  );
  const rewind = useRewind(t, REWIND_LABELS);
  const peek = usePeekStack();
  useRangeHandOff(rewind);
  const menu = useItemMenu({
    hostKind: host.kind,
    capabilities: host.capabilities,
    copy,
    rights,
    collectionsSupported: collections.supported,
    onDelete: (doomed) => void deleteNow(doomed),
    focusedEditor: host.kind === "desktop",
  });

  // The first page of each key, once its cards are on screen; the benchmarks read the mark.
  const key = `${scope}\u0000${filterKey(list.filter)}`;
  const marked = useRef(new Set<string>());
  const firstPageShown = !list.isLoading && !list.isFiltering;
  const markFirstPage = (count: number) => {
    if (count === 0 || !firstPageShown || marked.current.has(key)) return;
    marked.current.add(key);
    performance.mark(FIRST_PAGE_MARK, { detail: { cards: count, search: list.filter.search ?? "" } });
  };

  const searching = rankedSearchText(list.filter) !== null && (list.isFiltering || list.isLoading);
  const holdExpired = useSearchHold(searching);
  const [picking, setPicking] = useState(false);
  const setDragged = useSetAtom(draggedItemAtom);
  const activeTags = list.filter.tags ?? [];
  const canDragToTab = (item: Item) =>
    collections.supported &&
    !active &&
    canMove(item, rights) &&
    (collectionOf(item) !== DEFAULT_COLLECTION_ID || writableCollections(rights).length > 0);

  if (update?.required) {
    return (
      <main id="main-content" tabIndex={-1} data-route="history" className="h-full">
        <UpdateNotice update={update} fill />
      </main>
    );
  }

  const activate = (item: Item, index: number) => {
    // While copies are selected a card toggles instead; one pick at a time.
    if (active || picking) return;
    feed.current?.centre(index);
    setPicking(true);
    void copy.select(item).finally(() => setPicking(false));
  };

  const empty = list.items.length === 0 && screenshots.length === 0;
  const caps = host.capabilities;
  const drop = caps.fileDropIn ? host.clipboard.dropTransfer : undefined;

  return (
    <PeekProvider peek={peek}>
    <AiActionsProvider peek={peek}>
    <main id="main-content" tabIndex={-1} data-route="history" className="flex h-full flex-col">
      <h1 className="sr-only">{t("screen.title")}</h1>
      <HistoryHeader />
      {active && <SelectionBar list={list} rights={rights} collectionsSupported={collections.supported} chat={<ChatButton />} />}
      <div className="history-header flex items-center gap-2 px-2 py-1">
        <RewindHandle rewind={rewind} />
      </div>
      <div className="flex min-h-0 flex-1 flex-col md:flex-row">
      <CollectionTabs rights={rights} selectionActive={active} refetchItems={list.refetchItems} />
      <div className="relative min-h-0 min-w-0 flex-1" style={rewind.showRail ? { paddingLeft: RAIL_WIDTH } : undefined}>
        <RewindRail rewind={rewind} t={t} />
        <DropTarget {...(drop ? { drop } : {})}>
          <ArrivalsBanner arrivals={arrivals} onClear={filter.reset} />
          {empty ? (
            list.isLoading ? (
              <LoadingState />
            ) : (
              <EmptyState
                kind={emptyKindOf(list.filter, caps.clipboardCapture)}
                loading={holdExpired}
                hints={{ pasteIn: caps.pasteIn, contextMenu: caps.contextMenuSave, drop: caps.fileDropIn, signedOut: !signedIn }}
                onClearAll={filter.reset}
                onRemoveRange={() => filter.setRange(null)}
              />
            )
          ) : (
            <Feed
              items={list.items}
              allLoaded={list.allPagesLoaded}
              label={t("screen.label")}
              head={screenshots.length > 0 ? screenshots.map((a) => <ScreenshotPlaceholder key={a.id} action={a} />) : undefined}
              onEndReached={list.loadMoreItems}
              onItemsRendered={markFirstPage}
              handleRef={(h) => (feed.current = h)}
              renderRow={(item, index, layout) => (
                <ItemCard
                  item={item}
                  pending={pendingIds.has(item.id)}
                  position={index + 1}
                  setSize={layout.setSize}
                  checked={active && isSelected(list.selection, item.id)}
                  selectionMode={active}
                  onCheckedChange={(on) => list.setItemChecked(item.id, on)}
                  activationMode={copy.activationMode}
                  onSelect={(picked) => activate(picked, index)}
                  typeBadge={typeBadgeAction(item, filter, t)}
                  sourceBadge={sourceBadgeAction(item, filter, t)}
                  renderFooter={(shown) => (
                    <TagFooter
                      item={shown}
                      readOnly={!canMutate(shown, rights)}
                      activeTags={activeTags}
                      onToggleTag={(tag) =>
                        activeTags.includes(tag) ? filter.remove({ dimension: "tags", value: tag }) : filter.addTag(tag)
                      }
                      patchItem={list.patchLoadedItem}
                      refetch={list.refetchItems}
                    />
                  )}
                  {...(canMutate(item, rights) && !pendingIds.has(item.id)
                    ? {
                        onDelete: deleteNow,
                        onEdit: (edited: Item, text: string) => list.editItem({ itemId: edited.id, text }),
                      }
                    : {})}
                  canOpenMenu={!pendingIds.has(item.id) && menu.actionsOf(item).length > 0}
                  renderMenu={menu.renderMenu}
                  onDragPrepare={menu.onDragPrepare}
                  onDragStart={(dragged: Item, event: React.DragEvent<HTMLElement>) => {
                    menu.onDragStart(dragged, event);
                    // A drag that stays in the page can also move the copy to a tab.
                    if (event.defaultPrevented || !canDragToTab(dragged) || pendingIds.has(dragged.id)) return;
                    if (!event.dataTransfer.types.includes(COLLECTION_MOVE_TYPE)) startCollectionDrag(event);
                    setDragged(dragged);
                  }}
                  renderSourceButton={(p) => <SourceButton {...p} peek={peek} />}
                  statusText={aiStatusText(aiRunning, item.id, t)}
                />
              )}
            />
          )}
        </DropTarget>
      </div>
      </div>
      <RangeBanner rewind={rewind} t={t} />
      {update && !update.required && <UpdateNotice update={update} />}
      <CreateItemDialog list={list} />
      <PeekDialog peek={peek} />
    </main>
    </AiActionsProvider>
    </PeekProvider>
  );
}
