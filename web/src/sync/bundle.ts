// The sync bundle the service composition hands its engines out of: each
// engine runs over the desktop's sync store, local change feed and
// environment, with the account's sealing remote and the change feed.
import type { AssetHooks, SyncBundle, SyncEnvironment } from "../app/services";
import type { ChangeFeed, SyncStore } from "../store";
import { createSyncEngine, type RemoteChanges, type SyncEngine, type SyncEngineOptions } from "./engine";
import type { SyncRemote } from "./sealing-remote";
import type { KeyClient } from "../keys/key-client";

export interface SyncBundleOptions {
  remoteFor(userId: string): SyncRemote;
  /** The combined change feed; absent where the host has none. */
  remoteChanges?: RemoteChanges;
  forget?(): void;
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

/** What the composition holds of an engine: `stop` waits until the engine has settled, as a reset needs. */
export interface EngineHandle {
  stop(): Promise<void>;
  engine: SyncEngine;
}

export function createSyncBundle(options: SyncBundleOptions): SyncBundle {
  return {
    createEngine(input): EngineHandle {
      const engine = createSyncEngine(engineOptions(input, options));
      return { stop: () => engine.stopAndWait(), engine };
    },
    forgetKeys: () => options.forget?.(),
    ...(options.keysFor ? { keysFor: options.keysFor } : {}),
  };
}
