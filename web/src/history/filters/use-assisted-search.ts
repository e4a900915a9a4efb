// Assisted search: the planned filters of the current query, queried beside
// the plain ranked search and merged into the history list's results.
import { atom, useAtomValue, useSetAtom } from "jotai";
import { useEffect, useRef } from "react";
import { filterKey, type Item } from "../../model";
import { useItemStore } from "../../store";
import { assistedResultsAtom, historyFilterAtom, userIdAtom } from "../state";
import { asksAiPlan, localPlan, mergeById, plannableQuery, plannedFilter, readAiPlan, type SearchPlan } from "./plan";
import { assistedSearchAiClientAtom, itemChanges, type AiClientError } from "./seams";

export const AI_PLAN_DELAY_MS = 400;
export const AI_PLAN_MEMORY_MS = 60_000;
export const AI_BACKOFF_MS = 60_000;
export const CHANGE_RERUN_MS = 80;
export const PLANNED_LIMIT = 16;

export interface AssistedResult {
  key: string;
  pending: boolean;
  items: readonly Item[];
}

export const assistedResultAtom = atom<AssistedResult>({ key: "", pending: false, items: [] });

/** Per window: the last accepted AI plan and the users whose AI plans are paused. */
const aiMemoryAtom = atom(() => ({
  plan: null as { userId: string | null; query: string; plan: SearchPlan; at: number } | null,
  pausedUntil: new Map<string | null, number>(),
}));

export function useAssistedSearch(loaded: readonly Item[]): AssistedResult {
  const filter = useAtomValue(historyFilterAtom);
  const userId = useAtomValue(userIdAtom);
  const client = useAtomValue(assistedSearchAiClientAtom);
  const memory = useAtomValue(aiMemoryAtom);
  const store = useItemStore();
  const setResult = useSetAtom(assistedResultAtom);
  const setItems = useSetAtom(assistedResultsAtom);
  const result = useAtomValue(assistedResultAtom);

  const aiUser = client?.userId ?? userId;
  const aiAllowed = !!client && client.available && client.consentGranted;
  const key = JSON.stringify([filterKey(filter), aiUser, aiAllowed]);

  const loadedRef = useRef(loaded);
  loadedRef.current = loaded;

  useEffect(() => {
    if (!aiAllowed) memory.plan = null;
    if (memory.plan && memory.plan.userId !== aiUser) memory.plan = null;
  }, [aiAllowed, aiUser, memory]);

  useEffect(() => {
    const query = plannableQuery(filter.search);
    const show = (next: AssistedResult) => {
      setResult(next);
      setItems(next.items);
    };
    if (query === null) {
      show({ key, pending: false, items: [] });
      return;
    }
    const abort = new AbortController();
    let generation = 0;
    let items: readonly Item[] = [];
    let aiAwaited = false;
    let running = 0;
    const planned = new Map<string, ReturnType<typeof plannedFilter> & object>();
    const addPlan = (plan: SearchPlan | null) => {
      const f = plan ? plannedFilter(plan, filter, query, Date.now()) : null;
      if (f) planned.set(filterKey(f), f);
    };
    const publish = () => show({ key, pending: running > 0 || aiAwaited, items });

    const run = async () => {
      const mine = ++generation;
      if (planned.size === 0) {
        publish();
        return;
      }
      running++;
      publish();
      const answers = await Promise.allSettled(
        [...planned.values()].map((f) => store.getItemsPage({ limit: PLANNED_LIMIT, rankedSearch: true }, f, abort.signal)),
      );
      running--;
      if (abort.signal.aborted || mine !== generation) {
        publish();
        return;
      }
      for (const a of answers) if (a.status === "fulfilled") items = mergeById(items, a.value.items ?? []);
      publish();
    };

    addPlan(localPlan(query));

    const timers: ReturnType<typeof setTimeout>[] = [];
    const now = Date.now();
    const paused = (memory.pausedUntil.get(aiUser) ?? 0) > now;
    const online = typeof navigator === "undefined" || navigator.onLine !== false;
    if (client && aiAllowed && !paused && online && asksAiPlan(query, loadedRef.current)) {
      const remembered = memory.plan;
      if (remembered && remembered.userId === aiUser && remembered.query === query && now - remembered.at < AI_PLAN_MEMORY_MS) {
        addPlan(remembered.plan);
      } else {
        aiAwaited = true;
        timers.push(
          setTimeout(() => {
            client
              .run("search", { text: query }, abort.signal)
              .then((answer) => {
                if (abort.signal.aborted) return;
                const plan = readAiPlan(answer);
                if (plan) {
                  memory.plan = { userId: aiUser, query, plan, at: Date.now() };
                  addPlan(plan);
                }
              })
              .catch((error: unknown) => {
                if (abort.signal.aborted) return;
                const status = (error as AiClientError | null)?.status;
                if (status === 403) void client.refreshConsent();
                else if (status === 429 || status === 503) memory.pausedUntil.set(aiUser, Date.now() + AI_BACKOFF_MS);
              })
              .finally(() => {
                if (abort.signal.aborted) return;
                aiAwaited = false;
                void run();
              });
          }, AI_PLAN_DELAY_MS),
        );
      }
    }
    void run();

    let rerun: ReturnType<typeof setTimeout> | undefined;
    const unsubscribe = itemChanges.subscribe((change) => {
      if (change.kind === "delete") {
        const gone = new Set(change.itemIds);
        items = items.filter((i) => !gone.has(i.id));
      }
      running++;
      publish();
      running--;
      clearTimeout(rerun);
      rerun = setTimeout(() => {
        // The answer replaces what changed: items keep their place, fresh copies follow.
        void run();
      }, CHANGE_RERUN_MS);
    });

    return () => {
      abort.abort();
      for (const t of timers) clearTimeout(t);
      clearTimeout(rerun);
      unsubscribe();
    };
    // The key holds everything the run depends on.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, store]);

  return result.key === key ? result : { key, pending: plannableQuery(filter.search) !== null, items: [] };
}
