// What the window shows with nothing to list.
import { useEffect, useState } from "react";
import { historyCatalog } from "../i18n/history";
import { uikitCatalog } from "../i18n/uikit";
import { useTranslator } from "../i18n/react";
import { isNarrowed, scopeOf, filterKey, type ItemsFilter } from "../model";
import { Mascot } from "./mascot";

export const SEARCH_EMPTY_HOLD_MS = 300;

export type EmptyKind =
  | { kind: "search" }
  | { kind: "filtered"; chips: number; hasRange: boolean }
  | { kind: "noCopies" }
  | { kind: "hints" };

/** Which empty state a filter and host give. */
export function emptyKindOf(filter: ItemsFilter, canCapture: boolean): EmptyKind {
  if (isNarrowed(filter)) {
    const hasSearch = typeof filter.search === "string" && filter.search.trim().length > 0;
    const chips = (filter.tags?.length ?? 0) + (filter.sources?.length ?? 0) + (filter.types?.length ?? 0) + (filter.range ? 1 : 0);
    const searchOnly = hasSearch && filterKey({ ...scopeOf(filter), search: filter.search! }) === filterKey(filter);
    if (searchOnly) return { kind: "search" };
    return { kind: "filtered", chips: chips + (hasSearch ? 1 : 0), hasRange: !!filter.range };
  }
  return canCapture ? { kind: "noCopies" } : { kind: "hints" };
}

export interface EmptyStateProps {
  kind: EmptyKind;
  loading: boolean;
  hints: { pasteIn: boolean; contextMenu: boolean; drop: boolean; signedOut: boolean };
  onClearAll(): void;
  onRemoveRange(): void;
}

/** Holds the previous empty state for a moment while a search runs, so typing does not flash it. */
export function useSearchHold(pending: boolean): boolean {
  const [expired, setExpired] = useState(false);
  useEffect(() => {
    if (!pending) {
      setExpired(false);
      return;
    }
    const timer = setTimeout(() => setExpired(true), SEARCH_EMPTY_HOLD_MS);
    return () => clearTimeout(timer);
  }, [pending]);
  return pending && expired;
}

export function LoadingState() {
  return (
    <div className="flex h-full items-center justify-center" role="status" aria-live="polite">
      <span className="loading loading-spinner" aria-label="Loading" />
    </div>
  );
}

export function EmptyState(props: EmptyStateProps) {
  const t = useTranslator(historyCatalog);
  const u = useTranslator(uikitCatalog);
  if (props.loading) return <LoadingState />;
  const { kind } = props;
  const frame = (children: React.ReactNode, name: string) => (
    <div className="flex h-full flex-col items-center justify-center gap-2 p-6 text-center" data-empty-state={name}>
      {children}
    </div>
  );
  switch (kind.kind) {
    case "search":
      return frame(
        <>
          <Mascot scene="search" />
          <h2 className="font-semibold">{t("search.emptyTitle")}</h2>
          <p className="text-sm opacity-70">{t("search.emptyDescription")}</p>
        </>,
        "search",
      );
    case "filtered":
      return frame(
        <>
          <span className="badge badge-outline">{kind.chips}</span>
          <h2 className="font-semibold">{u("filters.empty.title", { count: kind.chips })}</h2>
          <p className="text-sm opacity-70">{u("filters.empty.description")}</p>
          <div className="flex gap-2">
            {kind.hasRange && (
              <button type="button" className="btn btn-sm" onClick={props.onRemoveRange}>
                {u("filters.empty.remove", { filter: "date" })}
              </button>
            )}
            <button type="button" className="btn btn-sm btn-primary" onClick={props.onClearAll}>
              {u("filters.empty.clearAll")}
            </button>
          </div>
        </>,
        "filtered",
      );
    case "noCopies":
      return frame(
        <>
          <Mascot scene="empty" />
          <h2 className="font-semibold">{u("emptyHistory.noCopiesTitle")}</h2>
          <p className="text-sm opacity-70">{u("emptyHistory.noCopiesMessage")}</p>
        </>,
        "empty",
      );
    case "hints": {
      const { hints } = props;
      return frame(
        <ul className="flex flex-col gap-1 text-sm" data-empty-hints="">
          {hints.pasteIn && <li>{t("emptyHistory.paste")}</li>}
          {hints.contextMenu && <li>{t("emptyHistory.contextMenu")}</li>}
          {hints.drop && <li>{t("emptyHistory.drop")}</li>}
          <li>{t("emptyHistory.note")}</li>
          {hints.signedOut && <li>{t("emptyHistory.signIn")}</li>}
        </ul>,
        "hints",
      );
    }
  }
}
