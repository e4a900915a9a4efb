// The collection tabs over the feed (a sidebar on wide windows): scope,
// counts, keys, the wheel, the panels and the drop of a dragged card.
import { useFloating, useDismiss, useInteractions, offset, flip, shift, autoUpdate } from "@floating-ui/react";
import { atom, useAtom, useAtomValue, useSetAtom } from "jotai";
import { Plus, Settings } from "lucide-react";
import { useEffect, useRef, useState, type DragEvent, type KeyboardEvent } from "react";
import useSWR from "swr";
import { historyCatalog } from "../../i18n/history";
import { uikitCatalog } from "../../i18n/uikit";
import { useTranslator } from "../../i18n/react";
import {
  DEFAULT_COLLECTION_ID,
  canonicalFilter,
  filterKey,
  iconOf,
  isActive,
  shownColor,
  type Collection,
  type Item,
  type ItemsFilter,
} from "../../model";
import { useItemStore, useItemsScope } from "../../store";
import { notices } from "../../ui/notices";
import { canMove, collectionOf, rankedSearchText, type Rights } from "../list";
import { useItemFilter } from "../use-item-filter";
import { enterpriseSummaryAtom } from "./account";
import { ICONS, TAB_COLORS } from "./icons";
import { CreatePanel, SettingsPanel } from "./panels";
import { ALL_TAB_ID, COLLECTION_MOVE_TYPE, tabEntries, tabKeyTarget, wheelScrollBy, type TabEntry } from "./rules";
import { useCollectionScope } from "./use-collection-scope";
import { useCollections } from "./use-collections";

/** The card being dragged by this window, so a tab can judge the drag. */
export const draggedItemAtom = atom<Item | null>(null);
/** Copies whose move by drag has not finished. */
export const movingItemIdsAtom = atom<readonly string[]>([]);

/** Starts a card drag for moving it to a tab. */
export function startCollectionDrag(event: DragEvent<HTMLElement>): void {
  const offersContent = event.dataTransfer.types.length > 0;
  event.dataTransfer.setData(COLLECTION_MOVE_TYPE, "1");
  event.dataTransfer.effectAllowed = offersContent ? "copyMove" : "move";
}

export function canWrite(c: Pick<Collection, "role">): boolean {
  return c.role === "owner" || c.role === "editor";
}

function withoutScope(filter: ItemsFilter): ItemsFilter {
  const { collection: _c, collections: _cs, ...rest } = canonicalFilter(filter);
  return rest;
}

function tabScope(entry: TabEntry): ItemsFilter {
  return entry.id === ALL_TAB_ID ? {} : { collection: { id: entry.id } };
}

function TabCount(props: { entry: TabEntry; filter: ItemsFilter }) {
  const store = useItemStore();
  const scope = useItemsScope();
  const u = useTranslator(uikitCatalog);
  const beyond = withoutScope(props.filter);
  const narrowed = isActive(beyond);
  const totalFilter = narrowed && beyond.search ? {} : tabScope(props.entry);
  const matchFilter = canonicalFilter({ ...beyond, ...tabScope(props.entry) });
  const options = { revalidateOnFocus: false, shouldRetryOnError: false } as const;
  const get = (f: ItemsFilter) => async () => (await store.getItemsTotal(f)).totalCount;
  const total = useSWR(["items/count", scope, filterKey(totalFilter)], get(totalFilter), options);
  const matching = useSWR(narrowed ? ["items/count", scope, filterKey(matchFilter)] : null, get(matchFilter), options);
  if (total.error !== undefined || matching.error !== undefined)
    return (
      <span className="badge badge-xs" aria-label={u("itemCountUnavailable")} data-tab-count="">
        –
      </span>
    );
  if (total.data === undefined || (narrowed && matching.data === undefined))
    return <span className="skeleton h-3 w-5" role="status" aria-label={u("itemCountLoading")} data-tab-count="loading" />;
  if (!narrowed)
    return (
      <span className="badge badge-xs" data-tab-count="">
        {u("itemCount", { count: total.data, capped: false })}
      </span>
    );
  return (
    <span className="badge badge-xs" aria-label={u("itemCountLabel", { count: matching.data!, total: total.data })} data-tab-count="">
      {u("itemCountOfTotal", { count: matching.data!, total: total.data })}
    </span>
  );
}

type Panel = { kind: "create" } | { kind: "settings"; id: string } | null;

export interface CollectionTabsProps {
  rights: Rights;
  selectionActive: boolean;
  /** Refetches the list after a drop, whatever its outcome. */
  refetchItems(): Promise<unknown>;
}

export function CollectionTabs(props: CollectionTabsProps) {
  const t = useTranslator(historyCatalog);
  const scope = useCollectionScope();
  const collections = useCollections();
  const { filter } = useItemFilter();
  const summary = useAtomValue(enterpriseSummaryAtom);
  const dragged = useAtomValue(draggedItemAtom);
  const [moving, setMoving] = useAtom(movingItemIdsAtom);
  const [panel, setPanel] = useState<Panel>(null);
  const [over, setOver] = useState<string | null>(null);
  const panelBusy = useRef(false);
  const strip = useRef<HTMLDivElement>(null);
  const tabRefs = useRef(new Map<string, HTMLButtonElement>());
  const opener = useRef<HTMLElement | null>(null);

  const hidden = props.selectionActive || !scope.supported || scope.scopeIds.length > 1;
  const entries = tabEntries(scope.collections, scope.isSearching);
  const activeId = scope.scopeIds.length === 0 ? (scope.isSearching ? ALL_TAB_ID : null) : scope.scopeIds.length === 1 ? scope.scopeIds[0]! : null;
  const ranked = rankedSearchText(filter) !== null;
  const selected = scope.collections.find((c) => c.id === activeId) ?? null;

  const closePanel = (returnFocus: boolean) => {
    if (panelBusy.current) return;
    setPanel(null);
    if (returnFocus) opener.current?.focus();
  };

  // A panel closes when the strip hides or another collection is selected.
  useEffect(() => {
    if (hidden) setPanel(null);
  }, [hidden]);
  useEffect(() => {
    setPanel((p) => (p?.kind === "settings" && p.id !== activeId ? null : p));
  }, [activeId]);

  // Wheel over the strip: needs a non-passive listener to keep the page still.
  useEffect(() => {
    const el = strip.current;
    if (!el) return;
    const onWheel = (event: WheelEvent) => {
      const by = wheelScrollBy(event, el);
      if (by === null) return;
      event.preventDefault();
      el.scrollLeft += by;
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, [hidden]);

  const setDragged = useSetAtom(draggedItemAtom);
  useEffect(() => {
    const clear = () => {
      setOver(null);
      setDragged(null);
    };
    document.addEventListener("dragend", clear);
    document.addEventListener("drop", clear);
    return () => {
      document.removeEventListener("dragend", clear);
      document.removeEventListener("drop", clear);
    };
  }, [setDragged]);

  const { refs, floatingStyles, context } = useFloating({
    open: panel !== null,
    onOpenChange: (open, _event, reason) => {
      if (!open) closePanel(reason === "escape-key");
    },
    placement: "bottom-start",
    middleware: [offset(4), flip(), shift({ padding: 8 })],
    whileElementsMounted: autoUpdate,
  });
  const dismiss = useDismiss(context, { outsidePress: (event) => !(event.target instanceof Node && opener.current?.contains(event.target)) });
  const { getFloatingProps } = useInteractions([dismiss]);

  if (hidden) return null;

  const select = (entry: TabEntry) => {
    if (entry.id === ALL_TAB_ID) scope.selectAll();
    else scope.selectCollection(entry.id);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>, index: number) => {
    const next = tabKeyTarget(event.key, index, entries.length);
    if (next === null) return;
    event.preventDefault();
    tabRefs.current.get(entries[next]!.id)?.focus();
  };

  const accepts = (entry: TabEntry, event: DragEvent): boolean => {
    if (!dragged || !event.dataTransfer.types.includes(COLLECTION_MOVE_TYPE)) return false;
    if (entry.id === ALL_TAB_ID) return false;
    if (entry.collection && !canWrite(entry.collection)) return false;
    if (collectionOf(dragged) === entry.id) return false;
    if (moving.includes(dragged.id)) return false;
    return canMove(dragged, props.rights);
  };

  const onDrop = (entry: TabEntry, event: DragEvent) => {
    if (!accepts(entry, event) || !dragged) return;
    event.preventDefault();
    setOver(null);
    const item = dragged;
    const name = entry.collection?.name ?? t("collections.default");
    setMoving((ids) => [...ids, item.id]);
    collections
      .move(item.id, entry.id)
      .then(() => notices.info(t("collections.dropMoved", { name })))
      .catch((error: unknown) => {
        console.error("Could not move the clip:", error);
        notices.error(t("collections.dropFailed"));
      })
      .finally(() => {
        setMoving((ids) => ids.filter((x) => x !== item.id));
        void props.refetchItems().catch(() => undefined);
      });
  };

  const openPanel = (next: Panel, button: HTMLElement) => {
    opener.current = button;
    refs.setReference(button);
    setPanel((p) => (p && next && p.kind === next.kind && (p.kind === "create" || (next.kind === "settings" && p.id === next.id)) ? null : next));
  };

  const panelCollection = panel?.kind === "settings" ? scope.collections.find((c) => c.id === panel.id) ?? null : null;
  const panelProps = {
    collections,
    onScope: (id: string) => scope.selectCollection(id),
    onClose: () => {
      panelBusy.current = false;
      setPanel(null);
      opener.current?.focus();
    },
    onBusyChange: (busy: boolean) => {
      panelBusy.current = busy;
    },
  };

  return (
    // From 48rem the strip is a sidebar beside the feed.
    <nav
      className="collection-tabs border-base-300 flex items-center gap-1 border-b px-2 py-1 md:w-52 md:flex-col md:items-stretch md:border-r md:border-b-0"
      aria-label={t("collections.label")}
    >
      <div
        ref={strip}
        role="tablist"
        aria-label={t("collections.label")}
        className="flex min-w-0 flex-1 gap-1 overflow-x-auto md:flex-none md:flex-col md:overflow-x-visible md:overflow-y-auto"
        data-tab-strip=""
      >
        {entries.map((entry, index) => {
          const isInbox = entry.id === DEFAULT_COLLECTION_ID;
          const isAll = entry.id === ALL_TAB_ID;
          const c = entry.collection;
          const name = isAll ? t("collections.all") : isInbox ? t("collections.default") : c!.name;
          const Icon = ICONS[isAll ? "grid" : isInbox ? "inbox" : iconOf(c!)];
          const color = TAB_COLORS[isAll ? "slate" : isInbox ? "blue" : shownColor(c!)];
          const active = entry.id === activeId;
          const focusable = active || (activeId === null && index === 0);
          return (
            <button
              key={entry.id}
              ref={(el) => {
                if (el) tabRefs.current.set(entry.id, el);
                else tabRefs.current.delete(entry.id);
              }}
              type="button"
              role="tab"
              aria-selected={active}
              tabIndex={focusable ? 0 : -1}
              data-collection-id={entry.id}
              data-drop-over={over === entry.id ? "" : undefined}
              className={`btn btn-sm shrink-0 gap-1 md:justify-start ${active ? "btn-active" : "btn-ghost"} ${over === entry.id ? "ring-primary ring-2" : ""}`}
              onClick={() => select(entry)}
              onKeyDown={(e) => onKeyDown(e, index)}
              onDragOver={(e) => {
                if (!accepts(entry, e)) return;
                e.preventDefault();
                e.dataTransfer.dropEffect = "move";
                setOver(entry.id);
              }}
              onDragLeave={(e) => {
                if (e.relatedTarget instanceof Node && e.currentTarget.contains(e.relatedTarget)) return;
                setOver((o) => (o === entry.id ? null : o));
              }}
              onDrop={(e) => onDrop(entry, e)}
            >
              <Icon size={14} aria-hidden style={{ color }} />
              <span>{name}</span>
              {c?.visibility === "shared" && <span className="badge badge-xs badge-outline">{t("collections.sharedBadge")}</span>}
              {c && c.visibility !== "shared" && summary !== null && (
                <span className="badge badge-xs badge-outline">{t("collections.privateBadge")}</span>
              )}
              {!ranked && <TabCount entry={entry} filter={filter} />}
            </button>
          );
        })}
      </div>
      {selected && (
        <button
          type="button"
          className="btn btn-ghost btn-sm btn-square"
          aria-label={t("collections.settings", { name: selected.name })}
          aria-expanded={panel?.kind === "settings"}
          onClick={(e) => openPanel({ kind: "settings", id: selected.id }, e.currentTarget)}
        >
          <Settings size={14} aria-hidden />
        </button>
      )}
      <button
        type="button"
        className="btn btn-ghost btn-sm btn-square"
        aria-label={t("collections.new")}
        aria-expanded={panel?.kind === "create"}
        onClick={(e) => openPanel({ kind: "create" }, e.currentTarget)}
      >
        <Plus size={14} aria-hidden />
      </button>
      {panel !== null && (
        <div
          ref={refs.setFloating}
          style={floatingStyles}
          className="bg-base-100 z-30 w-72 rounded-box border border-base-300 p-3 shadow-lg"
          data-collection-panel=""
          {...getFloatingProps()}
        >
          {panel.kind === "create" ? (
            <CreatePanel {...panelProps} />
          ) : panelCollection ? (
            <SettingsPanel key={panelCollection.id} {...panelProps} collection={panelCollection} />
          ) : null}
        </div>
      )}
    </nav>
  );
}
