// @vitest-environment jsdom
// The enterprise pieces in the real settings window, over the fake service's
// enterprise fixture: the invitation card in the General tab, and the
// Enterprise tab once a view exists.
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createStore, Provider } from "jotai";
import { afterAll, afterEach, beforeAll, beforeEach, expect, test } from "vitest";
import { LINUX_X11_REPORT } from "../../tests/fake-host/core";
import { quietTelemetry, useFakeDesktop } from "../../tests/fake-host/unit";
import { createApiClient, createUserApi } from "../api/client";
import { AccountPlacementsProvider, PROGRAM_PLACEMENTS } from "../app/account-placements";
import { TandrillProviders, UserApiProvider } from "../app/providers";
import { createDesktopApp } from "../app/services";
import type { LinuxSupportReport } from "../desktop/capabilities";
import { createDesktopHost } from "../desktop/host";
import { SettingsWindow } from "../settings/window/settings-window";
import { InvitationCard } from "./placement";
import { enterpriseUserIdAtom } from "./hooks";
import { startChildFakeService, type ChildFakeService } from "./testing/fake-service";

// The fake desktop answers the page's fetches; the service is reached with the real one.
const realFetch = globalThis.fetch;
useFakeDesktop();
let service: ChildFakeService;
beforeAll(async () => {
  service = await startChildFakeService(realFetch);
});
afterAll(() => service.stop());
afterEach(cleanup);
beforeEach(async () => {
  localStorage.clear();
  await service.control("reset");
  await service.control("accounts", { userId: "me", email: "me@acme.test", token: "tok-me" });
});

function renderWindow() {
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
  store.set(enterpriseUserIdAtom, "me");
  const api = createUserApi(createApiClient({ baseURL: service.origin, getToken: () => "tok-me", fetch: realFetch }));
  const placements = { ...PROGRAM_PLACEMENTS, invitationCard: InvitationCard, accountSection: () => <div data-settings-row="your-account">Your Account</div> };
  render(
    <TandrillProviders services={{ ...app, host }}>
      <Provider store={store}>
        <UserApiProvider api={api}>
          <AccountPlacementsProvider value={placements}>
            <SettingsWindow navigate={() => undefined} />
          </AccountPlacementsProvider>
        </UserApiProvider>
      </Provider>
    </TandrillProviders>,
  );
}

const generalOutline = () =>
  [...document.querySelector('[data-settings-panel="general"]')!.children]
    .filter((el) => !(el as HTMLElement).hidden)
    .map((el) => (el.tagName === "H2" ? `# ${el.textContent}` : (el.getAttribute("data-settings-placement") ?? el.getAttribute("data-settings-row") ?? "?")))
    .slice(0, 3);

test("without a view or an invitation there are no tabs and no enterprise content", async () => {
  renderWindow();
  await waitFor(async () =>
    expect(((await service.control("log", null, "GET")) as { route: string }[]).map((e) => e.route)).toContain("enterprise/invitations/pending"),
  );
  expect(screen.queryByRole("tablist", { name: "Settings categories" })).toBeNull();
  expect(screen.queryByText("Enterprise")).toBeNull();
});

test("an invitation alone shows the card after the Account section, and accepting it brings the tabs", async () => {
  await service.control("enterprise", { userId: "me", pendingInvitation: { id: "inv-1", enterpriseName: "Globex" } });
  renderWindow();
  await screen.findByText("You have an invitation to join Globex.");
  expect(generalOutline()).toEqual(["account", "invitation", "# System"]);
  fireEvent.click(screen.getByRole("button", { name: "Accept invitation" }));
  const tabs = await screen.findByRole("tablist", { name: "Settings categories" });
  expect([...tabs.querySelectorAll('[role="tab"]')].map((t) => t.textContent)).toEqual(["General", "Enterprise"]);
  expect(screen.queryByText("You have an invitation to join Globex.")).toBeNull();
  const panel = document.querySelector<HTMLElement>('[data-settings-panel="enterprise"]')!;
  expect(panel.childElementCount).toBe(0);
  fireEvent.click(screen.getByRole("tab", { name: "Enterprise" }));
  await waitFor(() => expect(panel.textContent).toContain("Role: Member"));
  expect(panel.textContent).toContain("Globex");
});
