// The sync pieces of the desktop wiring: the change feed over the service's
// ticket and heartbeat endpoints, the upload client over the host's asset
// uploads (sealed bytes staged in the outbox), and the sync assets that seal
// before a push and decrypt a download. The composition takes what this
// returns as its `sync`, `assetContent` and `uploads`.
import type { ApiClient } from "../api/client";
import type { AssetUploader, ClipboardAssets } from "../assets/clipboard-assets";
import { createCipher } from "../crypto";
import type { DesktopHost } from "../desktop/host";
import { createOutbox, type OutboxPorts } from "../desktop/outbox";
import { createCombinedFeed, createPollingFeed, createSocketFeed, documentTarget, type FeedSocket, type FeedTarget } from "../feed";
import { fs as hostFs, path as hostPath } from "../host";
import type { AccountKeyStore } from "../keys/account-key-store";
import type { ItemSnapshot, ItemStore, SyncStore } from "../store";
import { createSyncBundle } from "../sync/bundle";
import { createSyncAssets } from "../sync/sync-assets";
import { createUploadClient } from "../uploads/client";
import { createUploadPolicy } from "../uploads/policy";
import type { SyncBundle } from "./services";

export const TICKET_PATH = "items/events/ticket";
export const HEARTBEAT_PATH = "items/events/heartbeat";

export interface DesktopSyncSettings {
  /** The deployment's change-feed endpoint; without it (or a service origin) sync is not configured. */
  changeFeedUrl: string;
  /** The object-storage bucket setting, region and service domain of the upload policy. */
  buckets: string;
  region: string;
  storageDomain: string;
  /** Development builds only: plain http and the local storage endpoint. */
  developmentBuild?: boolean;
  localEndpoint?: { url: string; bucket: string } | null;
  /** For tests: the feed's view of the page and its socket. */
  feedTarget?: FeedTarget;
  openSocket?: (url: string) => FeedSocket;
}

export interface DesktopSyncInputs extends DesktopSyncSettings {
  http: ApiClient;
  host: DesktopHost;
  accountKeyStore: AccountKeyStore;
  store: Pick<ItemStore, "getItem">;
  syncStore: Pick<SyncStore, "setAssetKeys">;
  /** The composition's clipboard assets service, read once the composition has made it. */
  clipboardAssets: () => ClipboardAssets;
  /** The fs and path ports of the outbox; the shell's by default. */
  outboxPorts?: OutboxPorts;
}

export interface DesktopSync {
  sync: SyncBundle;
  assetContent: (copyId: string, assetId: string) => Promise<Blob>;
  uploads: AssetUploader;
}

/** Whether sync is configured: the deployment names a service and a change feed. */
export const syncConfigured = (serviceOrigin: string, changeFeedUrl: string) => serviceOrigin !== "" && changeFeedUrl !== "";

export function createDesktopSync(inputs: DesktopSyncInputs): DesktopSync {
  const { http } = inputs;
  const target = inputs.feedTarget ?? documentTarget();
  const socket = createSocketFeed({
    ticketUrl: http.url(TICKET_PATH),
    heartbeatUrl: http.url(HEARTBEAT_PATH),
    endpoint: inputs.changeFeedUrl,
    fetch: (url, init) => http.fetch(url, init),
    target,
    ...(inputs.openSocket ? { openSocket: inputs.openSocket } : {}),
  });
  const feed = createCombinedFeed(socket, createPollingFeed({ target }));

  const policy = createUploadPolicy({
    buckets: inputs.buckets,
    region: inputs.region,
    storageDomain: inputs.storageDomain,
    ...(inputs.developmentBuild ? { developmentBuild: true, localEndpoint: inputs.localEndpoint ?? null } : {}),
  });
  const outbox = createOutbox(inputs.host.assetUploads, inputs.outboxPorts ?? { fs: hostFs, path: hostPath });
  const uploads = createUploadClient({ api: http, transport: outbox.transport, policy, stage: outbox.stage }).uploadItemAssets;

  const syncAssets = createSyncAssets({
    cipher: createCipher(),
    api: http,
    accountKeys: inputs.accountKeyStore,
    store: {
      getItem: async (id) => (await inputs.store.getItem(id)) as unknown as ItemSnapshot | null,
      setAssetKeys: (id, keys) => inputs.syncStore.setAssetKeys(id, keys),
    },
    assets: { uploadItemAssets: (...args) => inputs.clipboardAssets().uploadItemAssets(...args) },
  });

  const sync = createSyncBundle({
    remoteFor: (userId) => syncAssets.remoteFor(userId),
    remoteChanges: feed,
    forget: () => syncAssets.forget(),
    prepare: async (item) => (await syncAssets.prepare([item]))[0]!,
    // Shared collections seal their grants with the account's key client.
    keysFor: (userId) => syncAssets.keysFor(userId),
  });
  return { sync, assetContent: (copyId, assetId) => syncAssets.fetchAssetBytes(copyId, assetId), uploads };
}
