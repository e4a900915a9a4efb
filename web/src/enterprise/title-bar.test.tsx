// @vitest-environment jsdom
// The title bar's enterprise mark and badge follow the enterprise summary.
import { createMemoryHistory, createRootRoute, createRouter, RouterProvider } from "@tanstack/react-router";
import { act, cleanup, render, screen } from "@testing-library/react";
import { createStore, Provider } from "jotai";
import { afterEach, expect, test } from "vitest";
import { LINUX_X11_REPORT } from "../../tests/fake-host/core";
import { quietTelemetry, useFakeDesktop } from "../../tests/fake-host/unit";
import { TandrillProviders } from "../app/providers";
import { createDesktopApp } from "../app/services";
import { TitleBar } from "../app/title-bar";
import type { LinuxSupportReport } from "../desktop/capabilities";
import { createDesktopHost } from "../desktop/host";
import { enterpriseSummaryAtom } from "../history/collections/account";

useFakeDesktop();
afterEach(cleanup);

test("the enterprise mark and badge show only while a summary exists", async () => {
  const host = createDesktopHost({
    platform: "linux",
    linuxSupport: LINUX_X11_REPORT as LinuxSupportReport,
    development: false,
    downloadPage: "https://example.test/download",
    serviceOrigin: "https://example.test",
    telemetry: quietTelemetry(),
  });
  const storage = { mode: "memory" as const, getItem: () => null, setItem: () => undefined, removeItem: () => undefined, settled: async () => undefined };
  const app = createDesktopApp({ host, serviceOrigin: "https://example.test", version: "0.0.54", tokenStorage: storage });
  const store = createStore();
  const root = createRootRoute({ component: () => <TitleBar setupMode={false} /> });
  const router = createRouter({ routeTree: root, history: createMemoryHistory({ initialEntries: ["/"] }) });
  render(
    <TandrillProviders services={{ ...app, host }}>
      <Provider store={store}>
        <RouterProvider router={router} />
      </Provider>
    </TandrillProviders>,
  );
  const menu = await screen.findByRole("button", { name: "Menu" });
  const shown = () => [menu.querySelector("[data-enterprise-mark]") !== null, document.querySelector("[data-enterprise-badge]")?.textContent ?? null];
  expect(shown()).toEqual([false, null]);
  act(() =>
    store.set(enterpriseSummaryAtom, { enterprise: { id: "e1", name: "Acme" }, membership: { role: "member" }, members: [], groups: [] }),
  );
  expect(shown()).toEqual([true, "Enterprise account: Acme"]);
  act(() => store.set(enterpriseSummaryAtom, null));
  expect(shown()).toEqual([false, null]);
});
