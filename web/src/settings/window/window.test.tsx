// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { LINUX_WAYLAND_REPORT, LINUX_X11_REPORT, NO_GLOBAL_SHORTCUT } from "../../../tests/fake-host/core";
import { quietTelemetry, useFakeDesktop } from "../../../tests/fake-host/unit";
import { AccountPlacementsProvider, EMPTY_PLACEMENTS, type AccountPlacements } from "../../app/account-placements";
import { TandrillProviders } from "../../app/providers";
import { createDesktopApp } from "../../app/services";
import type { LinuxSupportReport } from "../../desktop/capabilities";
import { createDesktopHost, type DesktopHost } from "../../desktop/host";
import { createConsentStore, type ConsentStore } from "../../telemetry/consent";
import { CONSENT_SETTING, planRows, settingsRowCount, showsSearch, toggledConsent } from "./model";
import { SettingsWindow } from "./settings-window";

useFakeDesktop();
beforeEach(() => localStorage.clear());
afterEach(cleanup);

interface Recorded {
  events: [string, string, Record<string, unknown> | undefined, string][];
  consent: ConsentStore;
}

function desktop(report: object, options: { autoUpdate?: boolean } = {}): { host: DesktopHost; recorded: Recorded } {
  const consent = createConsentStore({ storage: localStorage });
  const recorded: Recorded = { events: [], consent };
  // Each event notes the analytics consent at the moment it was sent.
  const note = (how: string) => (name: string, properties?: Record<string, unknown>) =>
    void recorded.events.push([how, name, properties, consent.get("analytics")]);
  const host = createDesktopHost({
    platform: "linux",
    linuxSupport: report as LinuxSupportReport,
    ...(options.autoUpdate ? { autoUpdate: { check: async () => null } } : {}),
    development: false,
    downloadPage: "https://example.test/download",
    serviceOrigin: "https://example.test",
    telemetry: { ...quietTelemetry(consent), analytics: { track: note("track"), trackImmediate: note("immediate") }, consent },
  });
  return { host, recorded };
}

function renderWindow(host: DesktopHost, placements: AccountPlacements = EMPTY_PLACEMENTS) {
  const storage = { mode: "memory" as const, getItem: () => null, setItem: () => undefined, removeItem: () => undefined, settled: async () => undefined };
  const app = createDesktopApp({ host, serviceOrigin: "https://example.test", version: "0.0.54", tokenStorage: storage });
  const navigated: string[] = [];
  const wrap = (children: ReactNode) => (
    <TandrillProviders services={{ ...app, host }}>
      <AccountPlacementsProvider value={placements}>{children}</AccountPlacementsProvider>
    </TandrillProviders>
  );
  render(wrap(<SettingsWindow navigate={(to) => void navigated.push(to)} />));
  return { navigated };
}

const switchNamed = (name: string) => screen.getByRole("switch", { name }) as HTMLInputElement;
const settingEvents = (r: Recorded) => r.events.filter(([, name]) => name === "setting_toggled");

/** The visible children of the General panel: "# Title" for titles, else the row or placement name. */
function outline(): string[] {
  const panel = document.querySelector('[data-settings-panel="general"]')!;
  return [...panel.children]
    .filter((el) => !(el as HTMLElement).hidden)
    .map((el) => (el.tagName === "H2" ? `# ${el.textContent}` : (el.getAttribute("data-settings-row") ?? el.getAttribute("data-settings-placement") ?? "?")));
}

describe("what the window offers", () => {
  it.each<[string, object, boolean, number]>([
    ["X11 with every capability", LINUX_X11_REPORT, true, 11],
    ["Wayland with every capability", LINUX_WAYLAND_REPORT, true, 10],
    ["Wayland without global shortcuts or self-update", { ...LINUX_WAYLAND_REPORT, globalShortcut: NO_GLOBAL_SHORTCUT }, false, 8],
    ["X11 without self-update", LINUX_X11_REPORT, false, 10],
  ])("%s counts its rows", (_what, report, autoUpdate, count) => {
    const plan = planRows(desktop(report, { autoUpdate }).host);
    expect(settingsRowCount(plan)).toBe(count);
    expect(showsSearch(plan)).toBe(count > 8);
  });

  it.each([
    ["granted", "denied"],
    ["denied", "granted"],
    ["unknown", "granted"],
  ] as const)("a consent switch turns %s into %s", (from, to) => {
    expect(toggledConsent(from)).toBe(to);
  });

  it("names error reporting error_reporting in its event", () => {
    expect(CONSENT_SETTING).toEqual({ analytics: "analytics", errorReporting: "error_reporting" });
  });
});

describe("automatic update and the setting events", () => {
  it("'Auto update' shows with its tooltip; toggling flips auto_update and tracks the event", async () => {
    const { host, recorded } = desktop(LINUX_X11_REPORT, { autoUpdate: true });
    renderWindow(host);
    const toggle = switchNamed("Auto update");
    expect(toggle.title).toBe("Install signed updates when you restart.");
    expect(toggle.checked).toBe(true);
    fireEvent.click(toggle);
    expect(localStorage.getItem("auto_update")).toBe("false");
    expect(settingEvents(recorded)).toEqual([["track", "setting_toggled", { setting: "auto_update", enabled: false }, "unknown"]]);
    expect(outline().slice(0, 3)).toEqual(["# System", "auto-start", "auto-update"]);
  });

  it("switching analytics off sends at once while still granted, then denies; switching on grants first", () => {
    const { host, recorded } = desktop(LINUX_X11_REPORT);
    recorded.consent.set("analytics", "granted");
    renderWindow(host);
    const analytics = switchNamed("Share account-linked usage analytics");
    expect(analytics.checked).toBe(true);
    fireEvent.click(analytics);
    expect(recorded.consent.get("analytics")).toBe("denied");
    fireEvent.click(analytics);
    expect(settingEvents(recorded)).toEqual([
      ["immediate", "setting_toggled", { setting: "analytics", enabled: false }, "granted"],
      ["track", "setting_toggled", { setting: "analytics", enabled: true }, "granted"],
    ]);
    expect(analytics.checked).toBe(true);
  });

  it("error reporting: its event names error_reporting and goes through the ordinary send, also when denied", () => {
    const { host, recorded } = desktop(LINUX_X11_REPORT);
    renderWindow(host);
    const errors = switchNamed("Share crash and error reports");
    fireEvent.click(errors);
    fireEvent.click(errors);
    expect(settingEvents(recorded).map(([how, , properties]) => [how, properties])).toEqual([
      ["track", { setting: "error_reporting", enabled: true }],
      ["track", { setting: "error_reporting", enabled: false }],
    ]);
    expect(localStorage.getItem("tandrill.consent.errorReporting")).toBe('"denied"');
  });

  it("a host other than the desktop, and the theme buttons, send nothing", () => {
    const { host, recorded } = desktop(LINUX_X11_REPORT, { autoUpdate: true });
    renderWindow({ ...host, kind: "browser" } as unknown as DesktopHost);
    fireEvent.click(switchNamed("Auto update"));
    fireEvent.click(switchNamed("Show link previews"));
    fireEvent.click(switchNamed("Share account-linked usage analytics"));
    expect(localStorage.getItem("link_previews")).toBe("true");
    expect(recorded.consent.get("analytics")).toBe("granted");
    cleanup();
    const desktopHost = desktop(LINUX_X11_REPORT);
    renderWindow(desktopHost.host);
    for (const name of ["Dark", "Light", "System"]) fireEvent.click(screen.getByRole("button", { name }));
    expect(localStorage.getItem("theme")).toBe("2");
    expect(recorded.events).toEqual([]);
    expect(desktopHost.recorded.events).toEqual([]);
  });
});

function Piece(props: { name: string; footer?: boolean }) {
  return props.footer ? (
    <button type="button" data-settings-footer>
      {props.name}
    </button>
  ) : (
    <section>{props.name}</section>
  );
}

const FILLED: AccountPlacements = {
  ...EMPTY_PLACEMENTS,
  accountSection: () => <Piece name="Your Account" />,
  invitationCard: () => <Piece name="Join Example Corp" />,
  resetFooter: () => <Piece name="Reset Tandrill" footer />,
};

describe("account placements", () => {
  it("the account section and the invitation card come first, the footer last", () => {
    renderWindow(desktop(LINUX_X11_REPORT).host, FILLED);
    const names = outline();
    expect(names.slice(0, 3)).toEqual(["account", "invitation", "# System"]);
    expect(names.slice(-3)).toEqual(["# About", "about", "reset"]);
  });

  it("the footer closes the group before it: 'reset' shows it alone, 'about' shows About without it", async () => {
    renderWindow(desktop(LINUX_X11_REPORT).host, FILLED);
    const search = screen.getByRole("searchbox", { name: "Search settings" });
    fireEvent.change(search, { target: { value: "reset" } });
    await waitFor(() => expect(outline()).toEqual(["reset"]));
    fireEvent.change(search, { target: { value: "about" } });
    await waitFor(() => expect(outline()).toEqual(["# About", "about"]));
  });

  it("with an enterprise view: General and Enterprise tabs, the inactive panel kept but hidden, the search on the visible one", async () => {
    let enterpriseRenders = 0;
    function EnterprisePanel() {
      enterpriseRenders++;
      return (
        <>
          <h2>Company</h2>
          <div data-settings-row="members">Members and groups</div>
          <div data-settings-row="sign-in">Company sign-in</div>
        </>
      );
    }
    renderWindow(desktop(LINUX_X11_REPORT).host, { ...FILLED, enterprise: { useView: () => true, Panel: EnterprisePanel } });
    const tabs = screen.getByRole("tablist", { name: "Settings categories" });
    expect([...tabs.querySelectorAll('[role="tab"]')].map((t) => t.textContent)).toEqual(["General", "Enterprise"]);
    // A user with an enterprise view has no pending invitation to show.
    expect(outline()[0]).toBe("account");
    expect(outline()).not.toContain("invitation");
    const general = document.querySelector<HTMLElement>('[data-settings-panel="general"]')!;
    const enterprise = document.querySelector<HTMLElement>('[data-settings-panel="enterprise"]')!;
    expect([general.hidden, enterprise.hidden, enterprise.childElementCount, enterpriseRenders]).toEqual([false, true, 0, 0]);

    fireEvent.click(screen.getByRole("tab", { name: "Enterprise" }));
    expect([general.hidden, enterprise.hidden]).toEqual([true, false]);
    expect(document.querySelector('[data-settings-panel="general"] [data-settings-row="theme"]')).not.toBeNull();
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "sign-in" } });
    await waitFor(() => expect(enterprise.querySelector<HTMLElement>('[data-settings-row="members"]')!.hidden).toBe(true));
    expect(enterprise.querySelector<HTMLElement>('[data-settings-row="sign-in"]')!.hidden).toBe(false);
    expect(screen.queryByText("No settings found.")).toBeNull();

    fireEvent.click(screen.getByRole("tab", { name: "General" }));
    expect(enterprise.childElementCount).toBe(0);
    expect(enterprise.hidden).toBe(true);
    await waitFor(() => expect(screen.getByText("No settings found.")).not.toBeNull());
  });

  it("without an enterprise view there is no tab bar", async () => {
    renderWindow(desktop(LINUX_X11_REPORT).host, { ...FILLED, enterprise: { useView: () => false, Panel: () => <p>never</p> } });
    expect(screen.queryByRole("tablist")).toBeNull();
    expect(document.querySelector('[data-settings-panel="enterprise"]')).toBeNull();
    expect(outline().slice(0, 2)).toEqual(["account", "invitation"]);
    await act(async () => undefined);
  });
});
