// The filter button, its menu and the picker's views.
import { autoUpdate, flip, offset, shift, useDismiss, useFloating, useInteractions } from "@floating-ui/react";
import { Check, ChevronLeft, Filter, Folder, Inbox, Tag } from "lucide-react";
import { useEffect, useRef, type ReactNode, type RefObject } from "react";
import useSWR from "swr";
import { DEFAULT_COLLECTION_ID, ITEM_TYPES, collectionIds, parseSourceKey } from "../../model";
import { useItemStore, useItemsScope, type FilterOption } from "../../store";
import { useCollectionsList } from "../use-collections";
import type { HistoryKey } from "../../i18n/history";
import type { UikitKey } from "../../i18n/uikit";
import { PRESETS, type DateError, type Preset } from "./dates";
import { useFacetList, type FacetDimension, type FacetList } from "./use-facets";
import { TYPE_FILTER_KEYS, type HistoryFilters, type PickerView } from "./use-history-filters";

const PRESET_KEYS: Readonly<Record<Preset, UikitKey>> = {
  oneHour: "filters.picker.oneHour",
  today: "filters.picker.today",
  sevenDays: "filters.picker.sevenDays",
  thirtyDays: "filters.picker.thirtyDays",
};
const DATE_ERROR_KEYS: Readonly<Record<DateError, HistoryKey>> = {
  invalid: "filters.date.invalid",
  reversed: "filters.date.reversed",
};

const PNG = "data:image/png;base64,";

function Back(props: { filters: HistoryFilters }) {
  return (
    <button type="button" className="btn btn-ghost btn-xs" onClick={() => props.filters.open("menu")}>
      <ChevronLeft size={14} aria-hidden />
      {props.filters.uikit("filters.picker.back")}
    </button>
  );
}

function Status(props: { list: FacetList; filters: HistoryFilters }) {
  const { uikit } = props.filters;
  if (props.list.status === "unavailable") return <p role="status" className="p-2 text-sm opacity-70">{uikit("filters.picker.unavailable")}</p>;
  if (props.list.status === "loading") return <p role="status" className="p-2 text-sm opacity-70">{uikit("filters.picker.loading")}</p>;
  if (props.list.status === "ready" && props.list.options.length === 0) return <p role="status" className="p-2 text-sm opacity-70">{uikit("filters.picker.noMatches")}</p>;
  return null;
}

function OptionRow(props: { option: FilterOption; icon: ReactNode; selected: boolean; disabled: boolean; onToggle(): void; autoFocus?: boolean }) {
  return (
    <li>
      <button
        type="button"
        role="menuitemcheckbox"
        aria-checked={props.selected}
        disabled={props.disabled}
        data-option={props.option.id}
        autoFocus={props.autoFocus}
        className="flex w-full items-center gap-2 px-2 py-1 text-left text-sm hover:bg-base-200 disabled:opacity-50"
        onClick={props.onToggle}
      >
        {props.icon}
        <span className="grow truncate">{props.option.label}</span>
        <span className="text-xs opacity-60">{props.option.count}</span>
        {props.selected && <Check size={14} aria-hidden />}
      </button>
    </li>
  );
}

function FacetView(props: { filters: HistoryFilters; dimension: Exclude<FacetDimension, "types"> }) {
  const { filters, dimension } = props;
  const { uikit, filter } = filters;
  const list = useFacetList(dimension, { enabled: true, filter, search: filters.pickerQuery });
  const capped = filters.isValueCapReached(dimension);
  const isSelected = (o: FilterOption) =>
    dimension === "tags" ? !!filter.tags?.includes(o.id) : !!filter.sources?.some((s) => `${s.kind}:${s.id}` === o.id);
  return (
    <div data-picker-view={dimension} className="flex flex-col gap-1">
      <Back filters={filters} />
      <input
        type="search"
        autoFocus
        className="input input-sm"
        aria-label={uikit(dimension === "tags" ? "filters.picker.search" : "filters.picker.searchApps")}
        placeholder={uikit(dimension === "tags" ? "filters.picker.search" : "filters.picker.searchApps")}
        value={filters.pickerSearch}
        onChange={(e) => filters.onPickerSearch(e.currentTarget.value)}
      />
      <Status list={list} filters={filters} />
      <ul
        className="max-h-64 overflow-auto"
        data-option-list
        onScroll={(e) => {
          const el = e.currentTarget;
          if (el.scrollTop + el.clientHeight >= el.scrollHeight - 2) list.loadMore();
        }}
      >
        {list.options.map((o) => {
          const selected = isSelected(o);
          const icon =
            dimension === "tags" ? (
              <Tag size={14} aria-hidden />
            ) : o.iconPng && o.iconPng.startsWith(PNG) ? (
              <img src={o.iconPng} alt="" width={14} height={14} />
            ) : (
              <Folder size={14} aria-hidden />
            );
          return (
            <OptionRow
              key={o.id}
              option={o}
              icon={icon}
              selected={selected}
              disabled={capped && !selected}
              onToggle={() => {
                if (dimension === "tags") filters.toggleTag(o.id);
                else {
                  const source = parseSourceKey(o.id);
                  if (source) filters.toggleSource(source);
                }
              }}
            />
          );
        })}
      </ul>
    </div>
  );
}

function TypesView(props: { filters: HistoryFilters }) {
  const { filters } = props;
  const list = useFacetList("types", { enabled: true, filter: filters.filter });
  const counts = new Map(list.options.map((o) => [o.id, o.count]));
  return (
    <div data-picker-view="types" className="flex flex-col gap-1">
      <Back filters={filters} />
      <ul>
        {ITEM_TYPES.map((type, i) => (
          <OptionRow
            key={type}
            autoFocus={i === 0}
            option={{ id: type, label: filters.t(TYPE_FILTER_KEYS[type]), count: counts.get(type) ?? 0, iconPng: null }}
            icon={<Filter size={14} aria-hidden />}
            selected={!!filters.filter.types?.includes(type)}
            disabled={false}
            onToggle={() => filters.toggleType(type)}
          />
        ))}
      </ul>
    </div>
  );
}

function CollectionTotal(props: { id: string }) {
  const store = useItemStore();
  const scope = useItemsScope();
  const { data, error } = useSWR(["items/count", scope, "picker", props.id], () => store.getItemsTotal({ collection: { id: props.id } }), {
    revalidateOnFocus: false,
    shouldRetryOnError: false,
  });
  const n = typeof data?.totalCount === "number" ? data.totalCount : null;
  return <span className="text-xs opacity-60">{error || n === null ? "—" : n}</span>;
}

function CollectionsView(props: { filters: HistoryFilters }) {
  const { filters } = props;
  const collections = useCollectionsList();
  const chosen = collectionIds(filters.filter);
  const rows = [{ id: DEFAULT_COLLECTION_ID, name: filters.t("collections.default") }, ...collections.collections.filter((c) => c.id !== DEFAULT_COLLECTION_ID)];
  const first = rows.find((r) => chosen.includes(r.id))?.id ?? rows[0]?.id;
  return (
    <div data-picker-view="collections" className="flex flex-col gap-1">
      <Back filters={filters} />
      <ul>
        {rows.map((c) => (
          <li key={c.id}>
            <button
              type="button"
              aria-pressed={chosen.includes(c.id)}
              autoFocus={c.id === first}
              className="flex w-full items-center gap-2 px-2 py-1 text-left text-sm hover:bg-base-200"
              onClick={() => filters.toggleCollection(c.id)}
            >
              {c.id === DEFAULT_COLLECTION_ID ? <Inbox size={14} aria-hidden /> : <Folder size={14} aria-hidden />}
              <span className="grow truncate">{c.name}</span>
              <CollectionTotal id={c.id} />
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

function DateView(props: { filters: HistoryFilters }) {
  const { filters } = props;
  const { uikit, date } = filters;
  const error = date.error === null ? null : filters.t(DATE_ERROR_KEYS[date.error]);
  return (
    <div data-picker-view="date" className="flex flex-col gap-2">
      <Back filters={filters} />
      <div role="group" aria-label={uikit("filters.picker.presetsLabel")} className="flex gap-1">
        {PRESETS.map((p, i) => (
          <button
            key={p}
            type="button"
            className="btn btn-xs"
            aria-pressed={date.preset === p}
            autoFocus={date.preset === p || (date.preset === null && i === 0)}
            onClick={() => date.choosePreset(p)}
          >
            {uikit(PRESET_KEYS[p])}
          </button>
        ))}
      </div>
      <label className="flex flex-col text-xs">
        {uikit("filters.picker.from")}
        <input
          type="datetime-local"
          step={1}
          className="input input-sm"
          data-date-field="since"
          value={date.draft.sinceText}
          onFocus={() => date.setEditing("since")}
          onBlur={() => date.setEditing(null)}
          onChange={(e) => date.setSince(e.currentTarget.value)}
        />
      </label>
      <label className="flex flex-col text-xs">
        {uikit("filters.picker.to")}
        <input
          type="datetime-local"
          step={1}
          className="input input-sm"
          data-date-field="before"
          value={date.draft.beforeText}
          placeholder={uikit("filters.picker.now")}
          onFocus={() => date.setEditing("before")}
          onBlur={() => date.setEditing(null)}
          onChange={(e) => date.setBefore(e.currentTarget.value)}
        />
        {date.draft.beforeText === "" && <span className="opacity-60">{uikit("filters.picker.now")}</span>}
      </label>
      {error && (
        <p role="alert" className="text-error text-xs">
          {error}
        </p>
      )}
      <div className="flex justify-end gap-1">
        <button type="button" className="btn btn-xs" disabled={!date.timelineReady} onClick={date.useTimeline}>
          {uikit("filters.picker.useTimeline")}
        </button>
        <button type="button" className="btn btn-xs btn-primary" disabled={!date.canApply} onClick={date.apply}>
          {uikit("filters.picker.apply")}
        </button>
      </div>
    </div>
  );
}

const MENU_ROWS: { view: PickerView; label: UikitKey; chip?: string; total?: FacetDimension }[] = [
  { view: "tags", label: "filters.menu.tags", chip: "tag", total: "tags" },
  { view: "date", label: "filters.menu.dateRange", chip: "range" },
  { view: "sources", label: "filters.menu.sourceApp", chip: "source", total: "sources" },
  { view: "types", label: "filters.menu.type", chip: "type", total: "types" },
  { view: "collections", label: "filters.menu.collection" },
];

function Menu(props: { filters: HistoryFilters }) {
  const { filters } = props;
  const { uikit } = filters;
  const collections = useCollectionsList();
  const rows = MENU_ROWS.filter((r) => r.view !== "collections" || collections.collections.length > 0);
  const value = (row: (typeof MENU_ROWS)[number]) => {
    if (row.total) return filters.optionTotals[row.total] ?? "—";
    if (row.view === "date") return filters.chips.find((c) => c.kind === "range")?.label ?? uikit("filters.menu.any");
    return collections.collections.filter((c) => c.id !== DEFAULT_COLLECTION_ID).length + 1;
  };
  return (
    <div data-picker-view="menu" role="menu" aria-label={uikit("filters.menu.title")}>
      <p className="px-2 py-1 text-xs font-semibold">{uikit("filters.menu.title")}</p>
      {rows.map((row) => {
        const active = !!row.chip && filters.chips.some((c) => c.kind === row.chip);
        return (
          <button
            key={row.view}
            type="button"
            role="menuitem"
            data-menu-row={row.view}
            autoFocus={filters.returnView === row.view || (filters.returnView === null && row === rows[0])}
            className={`flex w-full items-center gap-2 px-2 py-1 text-left text-sm hover:bg-base-200 ${active ? "font-semibold" : ""}`}
            data-active={active || undefined}
            onClick={() => filters.open(row.view)}
          >
            <span className="grow">{uikit(row.label)}</span>
            <span className="text-xs opacity-60">{value(row)}</span>
          </button>
        );
      })}
    </div>
  );
}

export function FilterPicker(props: { filters: HistoryFilters; buttonRef: RefObject<HTMLButtonElement | null> }) {
  const { filters } = props;
  const { uikit, view } = filters;
  const open = view !== null;
  const { refs, floatingStyles, context } = useFloating({
    open,
    onOpenChange: (next) => !next && filters.close(),
    placement: "bottom-start",
    middleware: [offset(4), flip(), shift({ padding: 8 })],
    whileElementsMounted: autoUpdate,
  });
  const dismiss = useDismiss(context, { escapeKey: false, outsidePress: true });
  const { getReferenceProps, getFloatingProps } = useInteractions([dismiss]);
  const panel = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    refs.setReference(props.buttonRef.current);
  }, [refs, props.buttonRef]);
  const count = filters.chips.length;
  return (
    <>
      <button
        ref={(el) => {
          props.buttonRef.current = el;
          refs.setReference(el);
        }}
        type="button"
        className={`btn btn-sm ${count > 0 ? "btn-primary" : "btn-ghost"}`}
        aria-haspopup="menu"
        aria-expanded={open}
        data-filter-button
        {...getReferenceProps({ onClick: () => (open ? filters.close() : filters.open("menu")) })}
      >
        <Filter size={14} aria-hidden />
        {count > 0 ? uikit("filters.buttonActive", { count }) : uikit("filters.button")}
      </button>
      {open && (
        <div
          ref={(el) => {
            panel.current = el;
            refs.setFloating(el);
          }}
          style={floatingStyles}
          className="z-40 w-72 rounded-box border border-base-300 bg-base-100 p-2 shadow-lg"
          data-filter-picker
          {...getFloatingProps({
            onKeyDown: (e) => {
              if (e.key !== "Escape") return;
              e.preventDefault();
              e.stopPropagation();
              filters.clear();
              props.buttonRef.current?.focus();
            },
          })}
        >
          {view === "menu" && <Menu filters={filters} />}
          {view === "tags" && <FacetView filters={filters} dimension="tags" />}
          {view === "sources" && <FacetView filters={filters} dimension="sources" />}
          {view === "types" && <TypesView filters={filters} />}
          {view === "collections" && <CollectionsView filters={filters} />}
          {view === "date" && <DateView filters={filters} />}
        </div>
      )}
    </>
  );
}
