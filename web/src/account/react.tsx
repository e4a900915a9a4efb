// The account session as the pages see it: the session hook (an swr entry
// under ["session"]), its sync view and account view, and the account actions.
import { atom, useSetAtom } from "jotai";
import { useCallback, useEffect, useMemo, useRef } from "react";
import { userIdAtom } from "../history/state";
import { accountIdentityAtom } from "../history/collections/account";
import { enterpriseUserIdAtom } from "../enterprise/hooks";
import useSWR, { useSWRConfig } from "swr";
import type { AppServices } from "../app/services";
import { useTandrillApp } from "../app/providers";
import { createLocalAppReset } from "../reset/reset";
import { createAccountCommands, type LocalReset } from "./actions";
import { accountUserOf, createAuthClient, syncViewOf, type AuthClient, type Session, type SyncView } from "./auth-client";

export const SESSION_KEY = ["session"] as const;

/** The delete-confirmation flag, set by the Account section's button. */
export const deleteConfirmOpenAtom = atom(false);
/** The credential-error flag, set when an account deletion fails. */
export const credentialErrorOpenAtom = atom(false);

const clients = new WeakMap<AppServices, AuthClient>();

/** One authentication client per app services, over its token store. */
export function authClientFor(services: AppServices): AuthClient {
  let client = clients.get(services);
  if (!client) {
    client = createAuthClient({ webOrigin: services.baseURL, tokens: services.tokens });
    clients.set(services, client);
  }
  return client;
}

const SESSION_OPTIONS = {
  revalidateOnFocus: true,
  revalidateOnReconnect: true,
  shouldRetryOnError: false,
  dedupingInterval: 0,
} as const;

export function useSession() {
  const services = useTandrillApp();
  const auth = authClientFor(services);
  // A failed read keeps the last known session: swr keeps `data` on an error.
  return useSWR<Session | null>(SESSION_KEY, () => auth.getSession(), SESSION_OPTIONS);
}

/** Signed in whenever the session has a user; the account root and the pages read it. */
export function useSyncView(): SyncView {
  const { data } = useSession();
  return useMemo(() => syncViewOf(data), [data]);
}

/** Reads the session again, from outside the session hook. */
export function useRefetchSession(): () => Promise<unknown> {
  const { mutate } = useSWRConfig();
  return useCallback(() => mutate(SESSION_KEY), [mutate]);
}

const isItemsKey = (key: unknown) =>
  (Array.isArray(key) && key[0] === "items") || (typeof key === "string" && key.startsWith("$inf$") && key.includes('"items"'));

/** The local-app reset the account dialogs use. */
export function useLocalAppReset(): LocalReset {
  const services = useTandrillApp();
  const { mutate } = useSWRConfig();
  return useCallback(
    (options) =>
      createLocalAppReset({
        unregister: (shortcut) => services.host.shortcuts.unregister(shortcut),
        storage: globalThis.localStorage,
        resetLocalData: (o) => services.resetLocalData(o),
        revalidateItems: () => mutate(isItemsKey),
      })(options),
    [services, mutate],
  );
}

export interface AccountActions {
  user: { id: string; email: string | null } | null;
  isLoading: boolean;
  signUserIn(token: string): Promise<void>;
  signOut(reset: LocalReset): Promise<void>;
  deleteAccount(reset: LocalReset): Promise<unknown>;
  refetch(): Promise<unknown>;
}

export function useAccount(): AccountActions {
  const services = useTandrillApp();
  const session = useSession();
  const setCredentialError = useSetAtom(credentialErrorOpenAtom);
  const user = useMemo(() => accountUserOf(session.data), [session.data]);
  const { data, mutate } = session;
  // The commands read the session at the moment they run, not when they were made.
  const knownRef = useRef(false);
  const userRef = useRef<AccountActions["user"]>(null);
  knownRef.current = data !== undefined && data !== null;
  userRef.current = user;
  const commands = useMemo(
    () =>
      createAccountCommands({
        tokens: services.tokens,
        keyStore: services.apis.user.accountKeyStore ?? { clear: async () => undefined },
        auth: authClientFor(services),
        clearUserData: () => clearUserData(services),
        refetch: () => mutate(),
        sessionKnown: () => knownRef.current,
        hasUser: () => userRef.current !== null,
        credentialError: () => setCredentialError(true),
      }),
    [services, mutate, setCredentialError],
  );
  return { user, isLoading: data === undefined, ...commands, refetch: () => mutate() };
}

function clearUserData(services: AppServices): Promise<unknown> {
  const url = `${services.baseURL.replace(/\/+$/, "")}/api/clear-user-data`;
  const token = services.tokens.get();
  return globalThis
    .fetch(url, {
      method: "POST",
      credentials: "omit",
      headers: { "Content-Type": "application/json", ...(token ? { Authorization: `Bearer ${token}` } : {}) },
      body: "{}",
    })
    .then((response) => {
      if (!response.ok) throw new Error(`The account could not be deleted (${response.status})`);
    });
}

/** Fills the pages' user seams (the user id, the e-mail and id the collection panels read) from the account view. */
export function useAccountSeams(): void {
  const { user } = useAccount();
  const { userId: syncUserId } = useSyncView();
  const setEnterpriseUser = useSetAtom(enterpriseUserIdAtom);
  const setUserId = useSetAtom(userIdAtom);
  const setIdentity = useSetAtom(accountIdentityAtom);
  const id = user?.id ?? null;
  const email = user?.email ?? null;
  useEffect(() => {
    setUserId(id);
    setIdentity(id === null ? null : { userId: id, email });
  }, [id, email, setUserId, setIdentity]);
  // The enterprise views are fetched only while the sync view has a user.
  useEffect(() => setEnterpriseUser(syncUserId), [syncUserId, setEnterpriseUser]);
}
