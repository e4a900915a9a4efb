// The history search field: every change searches at once; an input method's
// composing text stays in the field until composition ends.
import { motion, useReducedMotion } from "motion/react";
import { X } from "lucide-react";
import { useRef, useState, type RefObject } from "react";
import type { HistoryFilters } from "./use-history-filters";

export const SEARCH_MAX_LENGTH = 1000;
const SPRING = { type: "spring", stiffness: 400, damping: 25, mass: 0.2 } as const;

export function SearchField(props: { filters: HistoryFilters; inputRef: RefObject<HTMLInputElement | null>; disabled?: boolean }) {
  const { filters } = props;
  const { uikit } = filters;
  const composing = useRef(false);
  const [focused, setFocused] = useState(false);
  const reduced = useReducedMotion();
  return (
    <motion.label
      className="input input-sm flex items-center gap-1"
      initial={false}
      animate={{ width: focused ? "16rem" : "12rem" }}
      transition={reduced ? { duration: 0 } : SPRING}
    >
      <span className="sr-only">{uikit("historySearch.label")}</span>
      <input
        ref={props.inputRef}
        type="search"
        className="grow"
        data-history-search
        maxLength={SEARCH_MAX_LENGTH}
        placeholder={uikit("historySearch.placeholder")}
        aria-label={uikit("historySearch.label")}
        value={filters.searchText}
        disabled={props.disabled}
        onFocus={() => setFocused(true)}
        onBlur={() => setFocused(false)}
        onCompositionStart={() => (composing.current = true)}
        onCompositionEnd={(e) => {
          composing.current = false;
          filters.onSearchText(e.currentTarget.value);
        }}
        onChange={(e) => filters.onSearchText(e.currentTarget.value, !composing.current)}
        onKeyDown={(e) => {
          if (e.key !== "Escape" || composing.current || e.nativeEvent.isComposing) return;
          e.preventDefault();
          if (e.currentTarget.value !== "") filters.onSearchText("");
          e.currentTarget.blur();
        }}
      />
      {filters.searchText !== "" && (
        <button
          type="button"
          className="btn btn-ghost btn-xs btn-circle"
          aria-label={uikit("historySearch.clear")}
          onClick={() => {
            filters.onSearchText("");
            props.inputRef.current?.focus();
          }}
        >
          <X size={14} aria-hidden />
        </button>
      )}
    </motion.label>
  );
}
