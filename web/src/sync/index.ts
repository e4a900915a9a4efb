export { AccountKeyMissingError, AssetHookError, ACCOUNT_KEY_MISSING } from "./errors";
export {
  SYNC_LOCK,
  classifyError,
  createSyncEngine,
  retryDelay,
  type RemoteChanges,
  type SyncAssetHooks,
  type SyncEngine,
  type SyncEngineOptions,
  type SyncScheduler,
  type SyncState,
  type SyncStatus,
} from "./engine";
export { createSealingRemote, type SealingRemoteOptions, type SyncRemote } from "./sealing-remote";
export { PULL_MALFORMED, PUSH_MALFORMED, createSyncWire, type PullReply, type PushReply, type SyncWire } from "./wire";
export { createSyncBundle, engineOptions, type SyncBundleOptions } from "./bundle";
export { NO_ASSET_KEY, createSyncAssets, type SyncAssets, type SyncAssetsOptions } from "./sync-assets";
export { AccountRoot, useSyncEngine, useSyncStatus, type AccountRootProps } from "./account-root";
