// The sync bundle the service composition hands its engines out of: each
// engine runs over the desktop's sync store, local change feed and
// environment, with the account's sealing remote and the change feed.
import type { AssetHooks, SyncBundle, SyncEnvironment } from "../app/services";
import type { ChangeFeed, ItemSnapshot, SyncStore } from "../store";
import { createSyncEngine, type RemoteChanges, type SyncEngine, type SyncEngineOptions } from "./engine";
import type { SyncRemote } from "./sealing-remote";
import type { KeyClient } from "../keys/key-client";

export interface SyncBundleOptions {
  remoteFor(userId: string): SyncRemote;
  /** The combined change feed; absent where the host has none. */
  remoteChanges?: RemoteChanges;
  forget?(): void;
  /** Seals and uploads a copy's assets before its push. */
  prepare?(item: ItemSnapshot): Promise<ItemSnapshot>;
  logger?: SyncEngineOptions["logger"];
  /** The key client of an account, handed to shared collections. */
  keysFor?(userId: string): Promise<KeyClient>;
}

/** The engine options from the composition's pieces. */
export function engineOptions(
  input: { userId: string; syncStore: SyncStore; feed: ChangeFeed; assetHooks: AssetHooks; environment: SyncEnvironment },
  bundle: SyncBundleOptions,
): SyncEngineOptions {
  const { environment: env, assetHooks: hooks } = input;
  return {
    store: input.syncStore,
    itemsSync: input.feed,
    ...(bundle.remoteChanges ? { remoteChanges: bundle.remoteChanges } : {}),
    remote: bundle.remoteFor(input.userId),
    userId: input.userId,
    scheduler: {
      setTimeout: (fn, ms) => env.scheduler.setTimer(fn, ms),
      clearTimeout: (h) => env.scheduler.clearTimer(h),
      now: () => env.scheduler.now(),
      random: () => env.scheduler.random(),
    },
    signals: { onOnline: env.signals.onOnline, onVisible: env.signals.onVisible },
    ...(env.withLock ? { lock: { run: <T,>(name: string, task: () => Promise<T>) => env.withLock!(name, task) } } : {}),
    assets: {
      async prepare(items) {
        const out = [];
        for (const item of items) out.push(await hooks.prepare(item));
        return out;
      },
      preserveRejected: (_userId, items) => hooks.preserveRejected(items.map((i) => i.id)),
      discardRejected: (records) => hooks.discardRejected(records),
      removeItems: (ids) => hooks.removeItems(ids),
    },
    ...(bundle.logger ? { logger: bundle.logger } : {}),
  };
}

export function createSyncBundle(options: SyncBundleOptions): SyncBundle {
  return {
    createEngine: (input): SyncEngine => createSyncEngine(engineOptions(input, options)),
    forgetKeys: () => options.forget?.(),
    ...(options.keysFor ? { keysFor: options.keysFor } : {}),
    ...(options.prepare ? { prepare: options.prepare } : {}),
    ...(options.remoteChanges ? { feed: options.remoteChanges } : {}),
  };
}
