// The derivation rail: the lines in the feed's left gutter from each copy an
// AI action made to the copy it was made from. Pure, so the feed can recompute
// it from the rows alone and the drawing layer only places what it returns.

export interface DerivationRow {
  id: string;
  /** The source copy's id, when the row is linked to one. */
  sourceId?: string;
  accent?: string;
}

export type RailLinkKind = "link" | "open" | "stub";

export interface RailLink {
  /** The result row's id (with its position when the id repeats). */
  id: string;
  kind: RailLinkKind;
  /** Row positions; `hi` is Infinity for a link to a source not loaded yet. */
  lo: number;
  hi: number;
  /** 0 to 2; stubs are always drawn in lane 0. */
  lane: number;
  accent?: string;
}

export type EndpointDirection = "up" | "stub" | "down";

export interface RailEndpoint {
  link: string;
  direction: EndpointDirection;
  slot: number;
  slots: number;
}

export interface RailRow {
  laneCount: number;
  paddingLeft: number;
  endpoints: RailEndpoint[];
}

export interface RailLayout {
  links: RailLink[];
  rows: RailRow[];
}

export const RAIL_LANES = 3;

export const laneX = (lane: number) => 8 + 8 * Math.min(lane, RAIL_LANES - 1);

export const paddingForLanes = (count: number) => (count <= 0 ? 10 : 8 + 8 * Math.min(count - 1, RAIL_LANES - 1) + 14);

/** The vertical offset of an endpoint from its card's centre. */
export function endpointOffset(slot: number, slots: number, cardHeight: number): number {
  if (slots <= 1) return 0;
  const spacing = Math.min(18, Math.max(0, cardHeight - 32) / (slots - 1));
  return (slot - (slots - 1) / 2) * spacing;
}

/** A prefix-maximum over link starts: the farthest end among links starting at or before a row. */
class PrefixMax {
  private readonly tree: number[];
  constructor(size: number) {
    this.tree = new Array<number>(size + 1).fill(-Infinity);
  }
  add(at: number, value: number): void {
    for (let i = at + 1; i < this.tree.length; i += i & -i) if (this.tree[i]! < value) this.tree[i] = value;
  }
  /** The maximum over starts 0..at (inclusive); -Infinity for none. */
  upTo(at: number): number {
    let best = -Infinity;
    for (let i = Math.min(at + 1, this.tree.length - 1); i > 0; i -= i & -i) if (this.tree[i]! > best) best = this.tree[i]!;
    return best;
  }
}

interface Pending {
  id: string;
  kind: RailLinkKind;
  lo: number;
  hi: number;
  accent?: string;
  /** The result row. */
  from: number;
}

const byId = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

export function layoutDerivationRail(rows: readonly DerivationRow[], hasMore: boolean): RailLayout {
  const first = new Map<string, number>();
  rows.forEach((row, i) => {
    if (!first.has(row.id)) first.set(row.id, i);
  });

  const seen = new Map<string, number>();
  const pending: Pending[] = [];
  rows.forEach((row, i) => {
    const source = row.sourceId;
    if (!source || source === row.id) return;
    const repeat = seen.get(row.id) ?? 0;
    seen.set(row.id, repeat + 1);
    const id = repeat === 0 ? row.id : `${row.id}#${i}`;
    const at = first.get(source);
    const accent = row.accent === undefined ? {} : { accent: row.accent };
    if (at !== undefined) pending.push({ id, kind: "link", lo: Math.min(i, at), hi: Math.max(i, at), from: i, ...accent });
    else if (hasMore) pending.push({ id, kind: "open", lo: i, hi: Infinity, from: i, ...accent });
    else pending.push({ id, kind: "stub", lo: i, hi: i, from: i, ...accent });
  });

  // Lanes: the widest links first, so a link nested inside another goes one lane out.
  const lanes = Array.from({ length: RAIL_LANES }, () => new PrefixMax(rows.length));
  const laneOf = new Map<string, number>();
  const spanned = pending
    .filter((p) => p.kind !== "stub")
    .sort((a, b) => b.hi - b.lo - (a.hi - a.lo) || a.lo - b.lo || byId(a.id, b.id));
  for (const link of spanned) {
    let lane = 0;
    for (let n = RAIL_LANES - 1; n >= 0; n--) {
      if (lanes[n]!.upTo(link.lo) >= link.hi) {
        lane = Math.min(n + 1, RAIL_LANES - 1);
        break;
      }
    }
    const startsBeforeHi = (l: number) => (link.hi === Infinity ? lanes[l]!.upTo(rows.length) : lanes[l]!.upTo(link.hi - 1));
    while (lane < RAIL_LANES - 1 && startsBeforeHi(lane) > link.lo) lane++;
    lanes[lane]!.add(link.lo, link.hi);
    laneOf.set(link.id, lane);
  }

  const links: RailLink[] = pending.map((p) => {
    const link: RailLink = { id: p.id, kind: p.kind, lo: p.lo, hi: p.hi, lane: laneOf.get(p.id) ?? 0 };
    if (p.accent !== undefined) link.accent = p.accent;
    return link;
  });

  // The highest lane covering each row.
  const top = new Array<number>(rows.length).fill(-1);
  for (const link of links) {
    const end = Math.min(link.hi, rows.length - 1);
    for (let r = link.lo; r <= end; r++) if (top[r]! < link.lane) top[r] = link.lane;
  }

  // Endpoints per card.
  type Raw = { link: string; direction: EndpointDirection; distance: number };
  const raw: Raw[][] = rows.map(() => []);
  for (const link of links) {
    if (link.kind === "stub") {
      raw[link.lo]!.push({ link: link.id, direction: "stub", distance: 0 });
      continue;
    }
    raw[link.lo]!.push({ link: link.id, direction: "down", distance: link.hi - link.lo });
    if (link.kind === "link") raw[link.hi]!.push({ link: link.id, direction: "up", distance: link.hi - link.lo });
  }
  const rank: Record<EndpointDirection, number> = { up: 0, stub: 1, down: 2 };
  const railRows: RailRow[] = raw.map((list, r) => {
    list.sort(
      (a, b) =>
        rank[a.direction] - rank[b.direction] ||
        (a.direction === "down" ? b.distance - a.distance : a.distance - b.distance) ||
        byId(a.link, b.link),
    );
    const count = top[r]! + 1;
    return {
      laneCount: count,
      paddingLeft: paddingForLanes(count),
      endpoints: list.map((e, slot) => ({ link: e.link, direction: e.direction, slot, slots: list.length })),
    };
  });
  return { links, rows: railRows };
}
