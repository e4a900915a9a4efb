// The history window's header: search, filters and chips.
import { useAtomValue } from "jotai";
import { useRef } from "react";
import { rewindHorizontalGestureAtom } from "../rewind/state";
import { ChipBar } from "./chip-bar";
import { FilterPicker } from "./filter-picker";
import { SearchField } from "./search-field";
import { useHistoryFilters } from "./use-history-filters";

export function HistoryHeader() {
  const filters = useHistoryFilters();
  const search = useRef<HTMLInputElement | null>(null);
  const button = useRef<HTMLButtonElement | null>(null);
  const rewinding = useAtomValue(rewindHorizontalGestureAtom);
  return (
    <header className="flex flex-col border-b border-base-300" data-history-header>
      <div className="flex items-center gap-2 px-2 py-1">
        <SearchField filters={filters} inputRef={search} disabled={rewinding} />
        <FilterPicker filters={filters} buttonRef={button} />
      </div>
      <ChipBar filters={filters} searchRef={search} />
    </header>
  );
}
