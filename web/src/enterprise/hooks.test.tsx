// @vitest-environment jsdom
// The enterprise hooks over the real user API and the fake service on a free port.
import { act, renderHook, waitFor } from "@testing-library/react";
import { createStore, Provider, useAtomValue } from "jotai";
import type { ReactNode } from "react";
import { SWRConfig } from "swr";
import { afterAll, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";
import { createApiClient, createUserApi } from "../api/client";
import { UserApiProvider } from "../app/providers";
import { enterpriseSummaryAtom } from "../history/collections/account";
import { startChildFakeService, type ChildFakeService } from "./testing/fake-service";
import { EnterpriseSummaryBridge, enterpriseUserIdAtom, useCompanySignIn, useEnterprise, useEnterpriseSummary } from "./hooks";

let service: ChildFakeService;
let origin: string;
let token: string | null;
const control = (path: string, body: unknown, method = "POST") => service.control(path, body, method);
const enterpriseGets = async () =>
  ((await control("log", null, "GET")) as { method: string; route: string }[]).filter((e) => e.method === "GET" && e.route.startsWith("enterprise"));

const view = (name: string) => ({ enterprise: { name }, membership: { role: "member" }, members: [{ userId: "x", email: `${name}@x.test` }] });
const summary = (name: string) => ({ enterprise: { id: `ent-${name}`, name }, membership: { role: "member" }, members: [], groups: [] });

function setup() {
  const store = createStore();
  const api = createUserApi(createApiClient({ baseURL: origin, getToken: () => token }));
  const wrapper = ({ children }: { children: ReactNode }) => (
    <Provider store={store}>
      <SWRConfig value={{ provider: () => new Map(), dedupingInterval: 0 }}>
        <UserApiProvider api={api}>{children}</UserApiProvider>
      </SWRConfig>
    </Provider>
  );
  const signIn = (userId: string | null, as: string | null = userId && `tok-${userId}`) =>
    act(() => {
      token = as;
      store.set(enterpriseUserIdAtom, userId);
    });
  return { store, wrapper, signIn };
}

beforeAll(async () => {
  service = await startChildFakeService();
  origin = service.origin;
});
afterAll(() => service.stop());
beforeEach(async () => {
  token = null;
  await control("reset", {});
  for (const u of ["a", "b"]) await control("accounts", { userId: u, email: `${u}@x.test`, token: `tok-${u}` });
  await control("enterprise", { userId: "a", view: view("Acme"), pendingInvitation: null, summary: summary("Acme"), sso: { canManage: true } });
  await control("enterprise", { userId: "b", pendingInvitation: { id: "inv-1", enterpriseName: "Globex" } });
});

describe("enterprise hooks", () => {
  test("nothing is fetched while no one is signed in", async () => {
    const { wrapper } = setup();
    const { result } = renderHook(() => [useEnterprise(), useEnterpriseSummary(), useCompanySignIn()] as const, { wrapper });
    expect(result.current[0]).toMatchObject({ view: null, pending: null, isLoading: false });
    expect(result.current[1]).toEqual({ summary: null, isLoading: false });
    expect(result.current[2]).toMatchObject({ view: null, isLoading: false });
    await new Promise((ok) => setTimeout(ok, 50));
    expect(await enterpriseGets()).toEqual([]);
  });

  test("signed in, the four views load under their keys", async () => {
    const { wrapper, signIn } = setup();
    signIn("a");
    const { result } = renderHook(() => [useEnterprise(), useEnterpriseSummary(), useCompanySignIn()] as const, { wrapper });
    await waitFor(() => expect(result.current[0].isLoading || result.current[1].isLoading || result.current[2].isLoading).toBe(false));
    expect(result.current[0].view?.enterprise.name).toBe("Acme");
    expect(result.current[0].pending).toBeNull();
    expect(result.current[1].summary?.enterprise).toEqual({ id: "ent-Acme", name: "Acme" });
    expect(result.current[2].view?.canManage).toBe(true);
    expect((await enterpriseGets()).map((e) => e.route).sort()).toEqual(["enterprise", "enterprise/invitations/pending", "enterprise/sso", "enterprise/summary"]);
  });

  test("a new user never sees the last user's cached views", async () => {
    const { wrapper, signIn } = setup();
    signIn("a");
    const { result } = renderHook(() => useEnterprise(), { wrapper });
    await waitFor(() => expect(result.current.view?.enterprise.name).toBe("Acme"));
    const seen: (string | null)[] = [];
    signIn("b");
    seen.push(result.current.view?.enterprise.name ?? null);
    await waitFor(() => expect(result.current.pending).toEqual({ id: "inv-1", enterpriseName: "Globex" }));
    seen.push(result.current.view?.enterprise.name ?? null);
    expect(seen).toEqual([null, null]);
    signIn(null);
    expect(result.current).toMatchObject({ view: null, pending: null });
  });

  test("refresh revalidates the view, the invitation and the summary", async () => {
    const { wrapper, signIn } = setup();
    signIn("b");
    const { result } = renderHook(() => [useEnterprise(), useEnterpriseSummary()] as const, { wrapper });
    await waitFor(() => expect(result.current[0].pending?.id).toBe("inv-1"));
    await act(() => result.current[0].api.acceptInvitation("inv-1"));
    await act(() => result.current[0].refresh());
    await waitFor(() => expect(result.current[0].view?.enterprise.name).toBe("Globex"));
    expect(result.current[0].pending).toBeNull();
    expect(result.current[1].summary?.enterprise.name).toBe("Globex");
  });

  test("a failed load reads as no view and is logged", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await control("script", { route: "enterprise", answers: [{ status: 500, body: { error: "Down" } }], method: "GET" });
    const { wrapper, signIn } = setup();
    signIn("a");
    const { result } = renderHook(() => useEnterprise(), { wrapper });
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    expect(result.current.view).toBeNull();
    expect(errors).toHaveBeenCalledWith("Failed to load the enterprise view:", expect.objectContaining({ message: "Down" }));
    errors.mockRestore();
  });

  test("the bridge keeps the summary atom equal to the signed-in user's summary", async () => {
    const { wrapper, signIn, store } = setup();
    const { result } = renderHook(
      () => {
        EnterpriseSummaryBridge();
        return useAtomValue(enterpriseSummaryAtom);
      },
      { wrapper },
    );
    expect(result.current).toBeNull();
    signIn("a");
    await waitFor(() => expect(result.current?.enterprise.name).toBe("Acme"));
    signIn("b");
    await waitFor(() => expect(result.current).toBeNull());
    expect(store.get(enterpriseSummaryAtom)).toBeNull();
  });
});
