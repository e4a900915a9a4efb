// The shared enterprise views, cached by swr under fixed keys and fetched only
// while a user is signed in. "enterprise" and "enterprise/pending-invitation"
// name no user, so each entry carries the user it was fetched for: an entry of
// another user is never shown, and is dropped when the signed-in user changes.
import { atom, useAtomValue, useSetAtom } from "jotai";
import { useCallback, useEffect, useRef } from "react";
import useSWR, { useSWRConfig } from "swr";
import { useUserApi } from "../app/providers";
import type { UserApi } from "../api/client";
import { enterpriseSummaryAtom } from "../history/collections/account";
import type { EnterpriseSummary, EnterpriseView, PendingInvitation, SsoView } from "./views";

/**
 * The signed-in user's id while the sync view is signed in, else null. The
 * account session sets it; every enterprise view is fetched only while it is set.
 */
export const enterpriseUserIdAtom = atom<string | null>(null);

export const ENTERPRISE_KEY = "enterprise";
export const PENDING_INVITATION_KEY = "enterprise/pending-invitation";
export const summaryKey = (userId: string) => `enterprise/summary:${userId}`;
export const ssoKey = (userId: string) => `enterprise/sso:${userId}`;

interface Owned<T> {
  userId: string;
  value: T | null;
}

const SWR_OPTIONS = { shouldRetryOnError: false, revalidateOnFocus: false } as const;

/** Reads a view; any failure but "no view" is logged and also reads as no view. */
async function fetchView<T>(userId: string, what: string, read: () => Promise<T | null>): Promise<Owned<T>> {
  try {
    return { userId, value: await read() };
  } catch (error) {
    console.error(`Failed to load the ${what}:`, error);
    return { userId, value: null };
  }
}

function useOwnedView<T>(key: string, userId: string | null, what: string, read: (api: UserApi) => Promise<T | null>) {
  const api = useUserApi();
  const swr = useSWR<Owned<T>>(userId ? key : null, () => fetchView(userId!, what, () => read(api)), SWR_OPTIONS);
  const own = userId !== null && swr.data?.userId === userId;
  return { value: own ? swr.data!.value : null, isLoading: userId !== null && !own };
}

/** Drops the user-less cache entries once the signed-in user changes. */
function useDropOnUserChange(userId: string | null) {
  const { mutate } = useSWRConfig();
  const last = useRef(userId);
  useEffect(() => {
    if (last.current === userId) return;
    last.current = userId;
    void mutate(ENTERPRISE_KEY, undefined, { revalidate: userId !== null });
    void mutate(PENDING_INVITATION_KEY, undefined, { revalidate: userId !== null });
  }, [mutate, userId]);
}

const isSummaryKey = (key: unknown) => typeof key === "string" && key.startsWith("enterprise/summary:");

export function useEnterprise() {
  const api = useUserApi();
  const userId = useAtomValue(enterpriseUserIdAtom);
  useDropOnUserChange(userId);
  const view = useOwnedView<EnterpriseView>(ENTERPRISE_KEY, userId, "enterprise view", (a) => a.getEnterprise());
  const pending = useOwnedView<PendingInvitation>(PENDING_INVITATION_KEY, userId, "pending invitation", (a) =>
    a.getPendingInvitation(),
  );
  const { mutate } = useSWRConfig();
  const refresh = useCallback(async () => {
    await Promise.all([mutate(ENTERPRISE_KEY), mutate(PENDING_INVITATION_KEY), mutate(isSummaryKey)]);
  }, [mutate]);
  return { view: view.value, pending: pending.value, api, isLoading: view.isLoading || pending.isLoading, refresh };
}

export function useEnterpriseSummary(): { summary: EnterpriseSummary | null; isLoading: boolean } {
  const userId = useAtomValue(enterpriseUserIdAtom);
  const s = useOwnedView<EnterpriseSummary>(userId ? summaryKey(userId) : "", userId, "enterprise summary", (a) =>
    a.getEnterpriseSummary(),
  );
  return { summary: s.value, isLoading: s.isLoading };
}

export function useCompanySignIn() {
  const api = useUserApi();
  const userId = useAtomValue(enterpriseUserIdAtom);
  const s = useOwnedView<SsoView>(userId ? ssoKey(userId) : "", userId, "company sign-in view", (a) => a.getSso());
  const { mutate } = useSWRConfig();
  const refresh = useCallback(async () => {
    if (userId) await mutate(ssoKey(userId));
  }, [mutate, userId]);
  return { view: s.value, api, isLoading: s.isLoading, refresh };
}

/** Keeps `enterpriseSummaryAtom` equal to the signed-in user's summary, for the collection panels and the title bar. */
export function EnterpriseSummaryBridge(): null {
  const { summary } = useEnterpriseSummary();
  const set = useSetAtom(enterpriseSummaryAtom);
  useEffect(() => {
    set(summary);
  }, [set, summary]);
  useEffect(() => () => set(null), [set]);
  return null;
}
