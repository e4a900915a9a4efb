// The virtualised feed of cards with the derivation rail in its gutter.
import { forwardRef, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { Virtuoso, type VirtuosoHandle } from "react-virtuoso";
import type { Item } from "../model";
import { derivationRowOf } from "./list";
import { endpointOffset, laneX, layoutDerivationRail, type DerivationRow, type RailLayout } from "./rail";

export const FEED_VIEWPORT_MARGIN = 400;
/** How many animation frames PageDown waits for a row to render before giving up. */
export const FOCUS_RETRY_FRAMES = 30;

export interface FeedProps {
  items: readonly Item[];
  /** False while more pages can load: rows then report an unknown set size. */
  allLoaded: boolean;
  label: string;
  /** Placeholder rows shown above the items (pending screenshots). */
  head?: ReactNode;
  renderRow(item: Item, index: number, layout: { paddingLeft: number; setSize: number }): ReactNode;
  onEndReached(): void;
  /** Told how many rows are on screen after each render of the list. */
  onItemsRendered?: (count: number) => void;
  /** Called with the feed's handle so the page can centre a card. */
  handleRef?: (handle: FeedHandle | null) => void;
}

export interface FeedHandle {
  centre(index: number, behavior?: "smooth" | "auto"): void;
}

const inEditable = (el: Element | null) => !!el?.closest("input, textarea, select, [contenteditable='true']");

export function Feed(props: FeedProps) {
  const { items } = props;
  const virtuoso = useRef<VirtuosoHandle>(null);
  const scroller = useRef<HTMLElement | null>(null);
  const [scrollerEl, setScrollerEl] = useState<HTMLElement | null>(null);
  const hasMore = !props.allLoaded;

  // One serialised value, so the rail recomputes only when ids, sources or accents change.
  const rowsValue = JSON.stringify(items.map(derivationRowOf));
  const rail = useMemo(() => layoutDerivationRail(JSON.parse(rowsValue) as DerivationRow[], hasMore), [rowsValue, hasMore]);

  useEffect(() => {
    props.handleRef?.({
      centre: (index, behavior = "smooth") => virtuoso.current?.scrollToIndex({ index, align: "center", behavior }),
    });
    return () => props.handleRef?.(null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const setSize = props.allLoaded ? items.length : -1;

  const focusRow = useCallback((index: number) => {
    const find = () => scroller.current?.querySelector<HTMLElement>(`[data-feed-index="${index}"] article`);
    const now = find();
    if (now) {
      now.focus();
      now.scrollIntoView({ block: "nearest" });
      return;
    }
    virtuoso.current?.scrollToIndex({ index, align: "center" });
    let frames = 0;
    const retry = () => {
      const el = find();
      if (el) return el.focus();
      if (++frames < FOCUS_RETRY_FRAMES) requestAnimationFrame(retry);
    };
    requestAnimationFrame(retry);
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    if (event.key !== "PageDown" && event.key !== "PageUp") return;
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    const target = event.target as HTMLElement;
    if (inEditable(target)) return;
    const row = target.closest<HTMLElement>("[data-feed-index]");
    if (!row || !target.closest("article")) return;
    const index = Number(row.dataset.feedIndex);
    const next = event.key === "PageDown" ? index + 1 : index - 1;
    if (next < 0 || next >= items.length) return;
    event.preventDefault();
    focusRow(next);
  };

  const filled = items.length > 0;
  return (
    <div className="relative h-full" onKeyDown={onKeyDown}>
      {props.head}
      <Virtuoso
        // Going from empty to filled remounts, so the first card starts at the top.
        key={filled ? "filled" : "empty"}
        ref={virtuoso}
        scrollerRef={(el) => {
          scroller.current = el instanceof HTMLElement ? el : null;
          setScrollerEl(scroller.current);
        }}
        className="h-full"
        data={items as Item[]}
        itemsRendered={(rendered) => props.onItemsRendered?.(rendered.length)}
        increaseViewportBy={FEED_VIEWPORT_MARGIN}
        computeItemKey={(_index, item) => item.id}
        endReached={() => props.onEndReached()}
        components={{ List: FeedList(props.label) }}
        itemContent={(index, item) => (
          <div data-feed-index={index} style={{ paddingLeft: rail.rows[index]?.paddingLeft ?? 10 }} className="py-1 pr-2">
            {props.renderRow(item, index, { paddingLeft: rail.rows[index]?.paddingLeft ?? 10, setSize })}
          </div>
        )}
      />
      {scrollerEl && rail.links.length > 0 && <RailLayer rail={rail} scroller={scrollerEl} rows={items.length} />}
    </div>
  );
}

const listCache = new Map<string, ReturnType<typeof makeList>>();
function makeList(label: string) {
  return forwardRef<HTMLDivElement, { style?: React.CSSProperties; children?: ReactNode }>(function List(p, ref) {
    return <div {...p} ref={ref} role="feed" aria-label={label} aria-busy={false} />;
  });
}
/** The list element with role "feed"; one component per label, so Virtuoso keeps it mounted. */
function FeedList(label: string) {
  let list = listCache.get(label);
  if (!list) {
    list = makeList(label);
    listCache.set(label, list);
  }
  return list;
}

interface Placed {
  top: number;
  height: number;
}

/** The rail's paths for the rows on screen, in the scroller's viewport coordinates. */
export function railPaths(rail: RailLayout, placed: ReadonlyMap<number, Placed>, viewportHeight: number): { d: string; accent?: string }[] {
  const rendered = [...placed.keys()];
  if (rendered.length === 0) return [];
  const first = Math.min(...rendered);
  const last = Math.max(...rendered);
  const out: { d: string; accent?: string }[] = [];
  const yOf = (row: number, link: string) => {
    const at = placed.get(row)!;
    const endpoint = rail.rows[row]!.endpoints.find((e) => e.link === link)!;
    return at.top + at.height / 2 + endpointOffset(endpoint.slot, endpoint.slots, at.height);
  };
  for (const link of rail.links) {
    const x = laneX(link.lane);
    const cardX = (row: number) => (rail.rows[row]?.paddingLeft ?? 10) - 2;
    const accent = link.accent === undefined ? {} : { accent: link.accent };
    if (link.kind === "stub") {
      if (!placed.has(link.lo)) continue;
      const y = yOf(link.lo, link.id);
      out.push({ d: `M${x} ${y - 6}V${y}H${cardX(link.lo)}`, ...accent });
      continue;
    }
    const loShown = placed.has(link.lo);
    const hiShown = link.hi !== Infinity && placed.has(link.hi);
    const y1 = loShown ? yOf(link.lo, link.id) : 0;
    const y2 = hiShown ? yOf(link.hi, link.id) : viewportHeight;
    if (!loShown && !hiShown && !(link.lo < first && link.hi > last)) continue;
    let d = loShown ? `M${cardX(link.lo)} ${y1}H${x}` : `M${x} ${y1}`;
    d += `V${y2}`;
    if (hiShown) d += `H${cardX(link.hi)}`;
    out.push({ d, ...accent });
  }
  return out;
}

function RailLayer(props: { rail: RailLayout; scroller: HTMLElement; rows: number }) {
  const [paths, setPaths] = useState<{ d: string; accent?: string }[]>([]);
  const [height, setHeight] = useState(0);
  const last = useRef("");
  useLayoutEffect(() => {
    const { scroller, rail } = props;
    let frame = 0;
    const measure = () => {
      frame = 0;
      const box = scroller.getBoundingClientRect();
      const placed = new Map<number, Placed>();
      for (const el of scroller.querySelectorAll<HTMLElement>("[data-feed-index]")) {
        const r = el.getBoundingClientRect();
        placed.set(Number(el.dataset.feedIndex), { top: r.top - box.top, height: r.height });
      }
      const next = railPaths(rail, placed, box.height);
      const text = JSON.stringify(next) + box.height;
      // Nothing changed: keep the drawn paths.
      if (text === last.current) return;
      last.current = text;
      setPaths(next);
      setHeight(box.height);
    };
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(measure);
    };
    measure();
    scroller.addEventListener("scroll", schedule, { passive: true });
    const observer = new ResizeObserver(schedule);
    observer.observe(scroller);
    const mutations = new MutationObserver(schedule);
    mutations.observe(scroller, { childList: true, subtree: true });
    return () => {
      if (frame) cancelAnimationFrame(frame);
      scroller.removeEventListener("scroll", schedule);
      observer.disconnect();
      mutations.disconnect();
    };
  }, [props.rail, props.scroller, props.rows]);
  return (
    <svg className="pointer-events-none absolute left-0 top-0 w-10" height={height} aria-hidden data-derivation-rail="">
      {paths.map((p, i) => (
        <path key={i} d={p.d} fill="none" strokeWidth={1.5} stroke={p.accent ?? "currentColor"} />
      ))}
    </svg>
  );
}
