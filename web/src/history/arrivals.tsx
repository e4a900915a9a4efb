// New copies that a narrowed filter hides: a mark when the filter becomes
// active, then a count of what arrived since, shown as a pill over the feed.
import { useEffect, useRef, useState } from "react";
import useSWR from "swr";
import { uikitCatalog } from "../i18n/uikit";
import { useTranslator } from "../i18n/react";
import { collectionIds, filterKey, isNarrowed, type ItemsFilter } from "../model";
import { useItemStore, useItemsScope } from "../store";

export type HiddenArrivals =
  | { status: "unavailable" }
  | { status: "idle" }
  | { status: "loading" }
  | { status: "ready"; count: number };

export function useHiddenArrivals(filter: ItemsFilter): HiddenArrivals {
  const store = useItemStore();
  const scope = useItemsScope();
  const active = isNarrowed(filter);
  const supported = typeof store.arrivals?.mark === "function" && typeof store.arrivals?.countHidden === "function";
  const collection = collectionIds(filter).join(",");
  const [mark, setMark] = useState<{ value: number } | { failed: true } | null>(null);
  const generation = useRef(0);

  useEffect(() => {
    const asked = ++generation.current;
    setMark(null);
    if (!active || !supported) return;
    store.arrivals.mark().then(
      (value) => {
        // A newer mark was asked for in the meantime: this answer is stale.
        if (asked === generation.current) setMark({ value });
      },
      () => {
        if (asked === generation.current) setMark({ failed: true });
      },
    );
    // The mark is taken when the filter turns on, and again when the store, collection or scope changes.
  }, [active, supported, store, scope, collection]);

  const since = mark && "value" in mark ? mark.value : null;
  const json = filterKey(filter);
  const count = useSWR(
    active && since !== null ? ["items/hidden-arrivals", scope, collection, json, since] : null,
    () => store.arrivals.countHidden({ filter: JSON.parse(json) as ItemsFilter, since: since! }),
    { shouldRetryOnError: false, revalidateOnFocus: false, revalidateOnReconnect: false },
  );

  if (!supported) return { status: "unavailable" };
  if (!active) return { status: "idle" };
  if (mark && "failed" in mark) return { status: "unavailable" };
  if (count.error !== undefined) return { status: "unavailable" };
  if (since === null || count.data === undefined) return { status: "loading" };
  return { status: "ready", count: count.data };
}

export function ArrivalsBanner(props: { arrivals: HiddenArrivals; onClear(): void }) {
  const u = useTranslator(uikitCatalog);
  const { arrivals } = props;
  if (arrivals.status !== "ready" || arrivals.count <= 0) return null;
  return (
    <div className="pointer-events-none absolute inset-x-0 top-2 z-10 flex justify-center">
      <button
        type="button"
        className="btn btn-sm btn-primary pointer-events-auto rounded-full shadow"
        aria-label={u("filters.newItemsLabel", { count: arrivals.count })}
        onClick={props.onClear}
        data-hidden-arrivals=""
      >
        <span>{u("filters.newItems", { count: arrivals.count })}</span>
        <span className="opacity-80">{u("filters.newItemsAction")}</span>
      </button>
    </div>
  );
}
