import { createStore, Provider as StateProvider } from "jotai";
import { createContext, useContext, useState, type ReactNode } from "react";
import { SWRConfig } from "swr";
import type { UserApi } from "../api/client";
import type { DesktopHost } from "../desktop/host";
import { ClipboardAssetsProvider } from "../assets/react";
import { ItemStoreProvider, TagStoreProvider } from "../store";
import { SupportApiProvider } from "../support/provider";
import { updateCheckAtom } from "../history/update";
import { noticeUpdateCheck } from "../updates/notice";
import type { AppServices } from "./services";

type ClipboardApi = AppServices["apis"]["clipboard"];
const ClipboardApiContext = createContext<ClipboardApi | null>(null);

export function useClipboardApi(): ClipboardApi {
  const api = useContext(ClipboardApiContext);
  if (!api) throw new Error("useClipboardApi must be used inside TandrillProviders");
  return api;
}

const AppContext = createContext<AppServices | null>(null);
const UserApiContext = createContext<UserApi | null>(null);

export function UserApiProvider(props: { api: UserApi; children: ReactNode }) {
  return <UserApiContext.Provider value={props.api}>{props.children}</UserApiContext.Provider>;
}

export function TandrillProviders(props: { services: AppServices; children: ReactNode }) {
  const [store] = useState(() => {
    const created = createStore();
    if (props.services.host.kind === "desktop") created.set(updateCheckAtom, () => noticeUpdateCheck(props.services.apis.support));
    return created;
  });
  return (
    <StateProvider store={store}>
      <SWRConfig value={{ provider: () => new Map() }}>
        <AppContext.Provider value={props.services}>
          <UserApiProvider api={props.services.apis.user}>
            <ItemStoreProvider store={props.services.items.store} sync={props.services.items.sync} scope="local-device">
              <TagStoreProvider tags={props.services.items.tags}>
                <ClipboardApiContext.Provider value={props.services.apis.clipboard}>
                  <ClipboardAssetsProvider assets={props.services.assets}>
                    <SupportApiProvider api={props.services.apis.support}>{props.children}</SupportApiProvider>
                  </ClipboardAssetsProvider>
                </ClipboardApiContext.Provider>
              </TagStoreProvider>
            </ItemStoreProvider>
          </UserApiProvider>
        </AppContext.Provider>
      </SWRConfig>
    </StateProvider>
  );
}

export function useTandrillApp(): AppServices {
  const app = useContext(AppContext);
  if (!app) throw new Error("useTandrillApp must be used inside TandrillProviders");
  return app;
}

export function useUserApi(): UserApi {
  const api = useContext(UserApiContext);
  if (!api) throw new Error("useUserApi must be used inside UserApiProvider");
  return api;
}

export function useHost(): DesktopHost {
  return useTandrillApp().host;
}

/** The app services, or none outside the provider tree. */
export function useOptionalApp(): AppServices | null {
  return useContext(AppContext);
}

/** The host, or none outside the provider tree. */
export function useOptionalHost(): DesktopHost | null {
  return useContext(AppContext)?.host ?? null;
}
