// The app services the pages use, built once at start-up.
import { createApiClient, createUserApi, desktopRequestObserver, type UserApi } from "../api/client";
import { createTokenStore, type SessionTokenStorage, type TokenStore } from "../api/token-store";
import { checkHostContract, contractError } from "../desktop/capabilities";
import type { DesktopHost } from "../desktop/host";
import { createDesktopStore, type ChangeFeed, type ItemStore, type SyncStore, type TagStore } from "../store";

export interface AppServices {
  host: DesktopHost;
  baseURL: string;
  tokens: TokenStore;
  /** Signed in until the account session exists: the token store holds a token. */
  isSignedIn(): boolean;
  items: { store: ItemStore; sync: ChangeFeed; syncStore: SyncStore };
  apis: { user: UserApi; tags: TagStore };
}

export interface DesktopAppInputs {
  host: DesktopHost;
  serviceOrigin: string;
  version: string;
  tokenStorage: SessionTokenStorage;
}

export function createDesktopApp(inputs: DesktopAppInputs): AppServices {
  const violations = checkHostContract(inputs.host);
  if (violations.length > 0) throw contractError(inputs.host, violations);
  const tokens = createTokenStore(inputs.tokenStorage);
  const client = createApiClient({
    baseURL: inputs.serviceOrigin,
    getToken: tokens.get,
    onRequestFailed: desktopRequestObserver,
    clientInfo: { kind: "desktop", version: inputs.version },
  });
  const desktop = createDesktopStore();
  return {
    host: inputs.host,
    baseURL: client.baseURL,
    tokens,
    isSignedIn: () => !!tokens.get(),
    items: { store: desktop.store, sync: desktop.sync, syncStore: desktop.syncStore },
    apis: { user: createUserApi(client), tags: desktop.tags },
  };
}
