// The filter controller of the history window: the picker's view, the shown
// search text, the picker search with its debounce and the date draft, over
// the window's one filter.
import { useAtomValue } from "jotai";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { historyCatalog, type HistoryKey } from "../../i18n/history";
import { useTranslator } from "../../i18n/react";
import { uikitCatalog } from "../../i18n/uikit";
import { sourceKey, type FilterSource, type ItemType } from "../../model";
import { useItemFilter } from "../use-item-filter";
import { chipsOf, clearedFilter, type Chip } from "./chips";
import { draftOf, resolveDraft, withPreset, type DateDraft, type DateError, type Preset } from "./dates";
import { rewindHorizontalGestureAtom } from "../rewind/state";
import { rangeHandOffAtom } from "./seams";
import { useFacetList, type FacetDimension } from "./use-facets";

/** The history key naming each copy type in the filters. */
export const TYPE_FILTER_KEYS: Readonly<Record<ItemType, HistoryKey>> = {
  text: "filters.types.text",
  code: "filters.types.code",
  image: "filters.types.image",
  link: "filters.types.link",
  files: "filters.types.files",
  rich_content: "filters.types.rich_content",
};

export type PickerView = "menu" | "tags" | "sources" | "types" | "collections" | "date";
export const PICKER_SEARCH_DEBOUNCE_MS = 100;
export const VALUE_CAP = 20;

export interface DateControls {
  draft: DateDraft;
  preset: Preset | null;
  editing: "since" | "before" | null;
  choosePreset(preset: Preset): void;
  setSince(text: string): void;
  setBefore(text: string): void;
  setEditing(field: "since" | "before" | null): void;
  error: DateError | null;
  canApply: boolean;
  apply(): void;
  useTimeline(): void;
  timelineReady: boolean;
}

function formatRange(range: { since?: string; before?: string }, locale: string): string {
  const f = new Intl.DateTimeFormat(locale, { dateStyle: "medium", timeStyle: "short" });
  const at = (iso: string | undefined) => (iso ? f.format(new Date(iso)) : "…");
  return `${at(range.since)} – ${at(range.before)}`;
}

export function useHistoryFilters() {
  const filters = useItemFilter();
  const { filter } = filters;
  const t = useTranslator(historyCatalog);
  const uikit = useTranslator(uikitCatalog);
  const handOff = useAtomValue(rangeHandOffAtom);

  const [view, setView] = useState<PickerView | null>(null);
  const [returnView, setReturnView] = useState<PickerView | null>(null);
  const [searchText, setSearchText] = useState(filter.search ?? "");
  const [pickerSearch, setPickerSearch] = useState("");
  const [pickerQuery, setPickerQuery] = useState("");
  const [draft, setDraft] = useState<DateDraft>(() => draftOf(undefined));
  const [preset, setPreset] = useState<Preset | null>(null);
  const [editing, setEditing] = useState<"since" | "before" | null>(null);
  const debounce = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(debounce.current), []);

  // The field follows the filter when it changes from elsewhere.
  const filterSearch = filter.search ?? "";
  const lastSet = useRef(filterSearch);
  useEffect(() => {
    if (filterSearch !== lastSet.current) {
      lastSet.current = filterSearch;
      setSearchText(filterSearch);
    }
  }, [filterSearch]);

  const onSearchText = useCallback(
    (text: string, commit = true) => {
      setSearchText(text);
      if (commit) {
        lastSet.current = text;
        filters.setSearch(text);
      }
    },
    [filters],
  );

  const onPickerSearch = useCallback((text: string) => {
    setPickerSearch(text);
    clearTimeout(debounce.current);
    debounce.current = setTimeout(() => setPickerQuery(text), PICKER_SEARCH_DEBOUNCE_MS);
  }, []);

  const open = useCallback(
    (next: PickerView) => {
      clearTimeout(debounce.current);
      setPickerSearch("");
      setPickerQuery("");
      if (next === "date") {
        setDraft(draftOf(filter.range));
        setPreset(null);
        setEditing(null);
      }
      setReturnView(view);
      setView(next);
    },
    [filter.range, view],
  );
  const close = useCallback(() => setView(null), []);

  // A sideways drag of the rewind handle takes over the window: the picker gives way for as long as it runs.
  const rewinding = useAtomValue(rewindHorizontalGestureAtom);
  useEffect(() => {
    if (rewinding && view !== null) setView(null);
  }, [rewinding, view]);

  const sources = filter.sources ?? [];
  const selectedSourceKeys = useMemo(() => sources.map(sourceKey), [sources]);
  const sourceLabels = useFacetList("sources", { enabled: sources.length > 0, filter, selected: selectedSourceKeys, firstPageOnly: true });
  const menuOpen = view === "menu";
  const totals = {
    tags: useFacetList("tags", { enabled: menuOpen, filter, firstPageOnly: true }).totalOptions,
    sources: useFacetList("sources", { enabled: menuOpen, filter, firstPageOnly: true }).totalOptions,
    types: useFacetList("types", { enabled: menuOpen, filter, firstPageOnly: true }).totalOptions,
  };

  const rangeLabel = filter.range ? (handOff?.rangeLabel ?? formatRange(filter.range, "en")) : "";
  const chips: Chip[] = useMemo(
    () =>
      chipsOf(filter, {
        collections: (count) => t("filters.chip.collections", { count }),
        range: rangeLabel,
        sources: new Map(sourceLabels.selected.map((o) => [o.id, o.label])),
        type: (type) => {
          const key = TYPE_FILTER_KEYS[type as ItemType] as HistoryKey | undefined;
          return key ? t(key) : type;
        },
      }),
    [filter, t, rangeLabel, sourceLabels.selected],
  );

  const clear = useCallback(() => {
    clearTimeout(debounce.current);
    setSearchText("");
    lastSet.current = "";
    setPickerSearch("");
    setPickerQuery("");
    setDraft(draftOf(undefined));
    setPreset(null);
    setEditing(null);
    setView(null);
    filters.setFilter(clearedFilter(filter));
  }, [filter, filters]);

  const isValueCapReached = (dimension: "tags" | "sources") => (filter[dimension]?.length ?? 0) >= VALUE_CAP;

  const resolved = resolveDraft(draft, Date.now());
  const error = "error" in resolved ? resolved.error : null;
  const date: DateControls = {
    draft,
    preset,
    editing,
    choosePreset: (p) => {
      setPreset(p);
      setDraft((d) => withPreset(d, p, Date.now()));
    },
    setSince: (text) => setDraft((d) => ({ ...d, sinceText: text, sinceEdited: true })),
    setBefore: (text) => setDraft((d) => ({ ...d, beforeText: text, beforeEdited: true })),
    setEditing,
    error,
    canApply: error === null,
    apply: () => {
      const r = resolveDraft(draft, Date.now());
      if ("error" in r) return;
      if (handOff) handOff.setRange(r.range);
      else filters.setRange(r.range);
      setView(null);
    },
    useTimeline: () => {
      if (handOff?.timelineStatus !== "ready") return;
      handOff.openTimeline();
      setView(null);
    },
    timelineReady: handOff?.timelineStatus === "ready",
  };

  const toggle = (has: boolean, add: () => void, remove: () => void) => (has ? remove() : add());
  return {
    filter,
    view,
    returnView,
    open,
    close,
    searchText,
    onSearchText,
    pickerSearch,
    pickerQuery,
    onPickerSearch,
    toggleTag: (name: string) =>
      toggle(!!filter.tags?.includes(name), () => !isValueCapReached("tags") && filters.addTag(name), () => filters.remove({ dimension: "tags", value: name })),
    toggleSource: (source: Pick<FilterSource, "kind" | "id">) =>
      toggle(
        selectedSourceKeys.includes(sourceKey(source)),
        () => !isValueCapReached("sources") && filters.addSource(source),
        () => filters.remove({ dimension: "sources", value: source }),
      ),
    toggleType: (type: string) =>
      toggle(!!filter.types?.includes(type), () => filters.addType(type), () => filters.remove({ dimension: "types", value: type })),
    toggleCollection: (id: string) => {
      const ids = filter.collections ? filter.collections.map((c) => c.id) : filter.collection ? [filter.collection.id] : [];
      filters.setCollections(ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id]);
    },
    removeChip: (chip: Chip) => filters.remove(chip.removal),
    clear,
    chips,
    date,
    isValueCapReached,
    optionTotals: totals as Record<FacetDimension, number | null>,
    uikit,
    t,
  };
}

export type HistoryFilters = ReturnType<typeof useHistoryFilters>;
