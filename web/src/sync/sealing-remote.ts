// The sealing remote of one account: seals plain snapshots for the wire and
// opens what the wire pulls, under that account's key client.
import { DecryptError } from "../crypto";
import { MissingKeyError, type KeyClient } from "../keys/key-client";
import type { SealedCollectionRecord, SealedItemRecord } from "../keys/records";
import type { CollectionSnapshot, ItemSnapshot } from "../store";
import type { PullReply, PushReply, SyncWire } from "./wire";

export interface SyncRemote {
  push(items: ItemSnapshot[], options?: { collections?: CollectionSnapshot[]; signal?: AbortSignal }): Promise<PushReply>;
  pull(since: string | null, limit: number, options?: { signal?: AbortSignal }): Promise<PullReply<ItemSnapshot, CollectionSnapshot>>;
}

export interface SealingRemoteOptions {
  wire: SyncWire;
  keys: KeyClient;
  warn?: (message: string) => void;
}

const undecryptable = (e: unknown) => e instanceof DecryptError || e instanceof MissingKeyError;

export function createSealingRemote(options: SealingRemoteOptions): SyncRemote {
  const { wire, keys } = options;
  const warned = new Set<string>();
  const warnOnce = (text: string) => {
    if (warned.has(text)) return;
    warned.add(text);
    (options.warn ?? ((m: string) => console.warn(m)))(text);
  };

  const sealAll = (items: ItemSnapshot[], collections: CollectionSnapshot[]) =>
    Promise.all([Promise.all(items.map((i) => keys.sealItem(i))), Promise.all(collections.map((c) => keys.sealCollection(c)))]);

  async function openAll<S, R extends { id: string }>(records: R[], open: (r: R) => Promise<S>, kind: string): Promise<S[]> {
    const opened = await Promise.all(
      records.map(async (r) => {
        try {
          return { ok: true as const, value: await open(r) };
        } catch (e) {
          if (!undecryptable(e)) throw e;
          warnOnce(`sync: undecryptable ${kind} ${r.id}`);
          return { ok: false as const };
        }
      }),
    );
    return opened.flatMap((o) => (o.ok ? [o.value] : []));
  }

  return {
    async push(items, { collections = [], signal } = {}) {
      await keys.maintain();
      const [sealedItems, sealedCollections] = await sealAll(items, collections);
      const first = await wire.push(sealedItems, { collections: sealedCollections, ...(signal ? { signal } : {}) });
      const staleKey = new Set(first.rejected.filter((r) => r.reason === "stale_key").map((r) => r.id));
      const againItems = items.filter((i) => staleKey.has(i.id));
      const againCollections = collections.filter((c) => staleKey.has(c.id));
      if (againItems.length === 0 && againCollections.length === 0) return first;
      await keys.refresh();
      const [resealedItems, resealedCollections] = await sealAll(againItems, againCollections);
      const second = await wire.push(resealedItems, { collections: resealedCollections, ...(signal ? { signal } : {}) });
      return {
        applied: first.applied + second.applied,
        stale: [...first.stale, ...second.stale],
        rejected: [...first.rejected.filter((r) => r.reason !== "stale_key"), ...second.rejected],
      };
    },

    async pull(since, limit, { signal } = {}) {
      const page = await wire.pull(since, limit, signal ? { signal } : {});
      if (page.collections !== undefined || page.items.some((i) => i.keyVersion > 0)) await keys.refresh();
      const [items, collections] = await Promise.all([
        openAll<ItemSnapshot, SealedItemRecord>(page.items, (r) => keys.openItem(r), "item"),
        page.collections === undefined
          ? Promise.resolve(undefined)
          : openAll<CollectionSnapshot, SealedCollectionRecord>(page.collections, (r) => keys.openCollection(r), "collection"),
      ]);
      return {
        items,
        ...(collections !== undefined ? { collections } : {}),
        ...(page.removedCollections !== undefined ? { removedCollections: page.removedCollections } : {}),
        next: page.next,
        hasMore: page.hasMore,
      };
    },
  };
}
