// The chips of the active filters, the count of those scrolled out of view and Clear all.
import { X } from "lucide-react";
import { useLayoutEffect, useRef, useState, type RefObject } from "react";
import type { HistoryFilters } from "./use-history-filters";

/** Chips whose top lies at or below the area's visible height (less a pixel) are hidden. */
export function hiddenChipCount(area: HTMLElement): number {
  const top = area.getBoundingClientRect().top;
  const limit = area.clientHeight - 1;
  let hidden = 0;
  for (const chip of area.querySelectorAll<HTMLElement>("[data-chip]")) {
    if (chip.getBoundingClientRect().top - top >= limit) hidden++;
  }
  return hidden;
}

export function ChipBar(props: { filters: HistoryFilters; searchRef: RefObject<HTMLInputElement | null> }) {
  const { filters } = props;
  const { uikit, chips } = filters;
  const area = useRef<HTMLUListElement | null>(null);
  const [hidden, setHidden] = useState(0);
  const [overflows, setOverflows] = useState(false);
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    const measure = () => {
      setHidden(hiddenChipCount(el));
      setOverflows(el.scrollHeight > el.clientHeight);
    };
    measure();
    const resize = new ResizeObserver(measure);
    resize.observe(el);
    const mutation = new MutationObserver(measure);
    mutation.observe(el, { childList: true, subtree: true, characterData: true });
    return () => {
      resize.disconnect();
      mutation.disconnect();
    };
  }, [chips.length > 0]);
  if (chips.length === 0) return null;
  return (
    <div className="flex items-start gap-2 px-2 py-1" aria-label={uikit("filters.barLabel")} role="region">
      <ul
        ref={area}
        className="flex max-h-[86px] grow flex-wrap gap-1 overflow-auto"
        aria-label={uikit("filters.chipListLabel")}
        tabIndex={overflows ? 0 : undefined}
      >
        {chips.map((chip) => (
          <li key={chip.id} data-chip={chip.kind} className="badge badge-outline gap-1">
            <span className="max-w-40 truncate">{chip.label}</span>
            <button
              type="button"
              className="btn btn-ghost btn-xs btn-circle"
              aria-label={uikit("filters.removeFilter", { filter: chip.label })}
              onClick={() => filters.removeChip(chip)}
            >
              <X size={12} aria-hidden />
            </button>
          </li>
        ))}
      </ul>
      {hidden > 0 && (
        <span className="badge badge-ghost" data-hidden-chips aria-label={uikit("filters.hiddenCount", { count: hidden })}>
          {uikit("filters.hiddenCountShort", { count: hidden })}
        </span>
      )}
      <button
        type="button"
        className="btn btn-ghost btn-xs"
        onClick={() => {
          filters.clear();
          props.searchRef.current?.focus();
        }}
      >
        {uikit("filters.clearAll")}
      </button>
    </div>
  );
}
