// @vitest-environment jsdom
// The account side's two setup-side slots, filled with test pieces: the
// account step's sign-in and the start-up hook's sign-in completion.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { createStore, Provider } from "jotai";
import { useEffect, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { LINUX_X11_REPORT } from "../../tests/fake-host/core";
import { useFakeDesktop, quietTelemetry } from "../../tests/fake-host/unit";
import { AccountPlacementsProvider, EMPTY_PLACEMENTS, type AccountPlacements, type SignInStepProps } from "../app/account-placements";
import { useStartupHook } from "../app/startup";
import type { LinuxSupportReport } from "../desktop/capabilities";
import { createDesktopHost, type DesktopHost } from "../desktop/host";
import { SetupFlow } from "./setup";

const fake = useFakeDesktop();

function desktop(): DesktopHost {
  return createDesktopHost({ platform: "linux", linuxSupport: LINUX_X11_REPORT as LinuxSupportReport, development: false, downloadPage: "", serviceOrigin: "", telemetry: quietTelemetry() });
}

function withPlacements(placements: Partial<AccountPlacements>, children: ReactNode, store = createStore()) {
  return (
    <Provider store={store}>
      <AccountPlacementsProvider value={{ ...EMPTY_PLACEMENTS, ...placements }}>{children}</AccountPlacementsProvider>
    </Provider>
  );
}

beforeEach(() => localStorage.clear());
afterEach(cleanup);

// The whole setup renders in jsdom here; a machine busy with builds needs more than the default time.
describe("the account step's sign-in slot", { timeout: 30_000 }, () => {
  function SignInPiece(props: SignInStepProps) {
    return (
      <button type="button" onClick={props.leave}>
        Sign in with browser
      </button>
    );
  }

  it("shows the piece beside going on without an account; its leave moves on and stores the state", () => {
    render(withPlacements({ signInStep: SignInPiece }, <SetupFlow host={desktop()} signedIn={false} />));
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Sign in with browser", "Continue without an account"]);
    fireEvent.click(screen.getByRole("button", { name: "Sign in with browser" }));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Choose a shortcut");
    expect(localStorage.getItem("tandrill.desktopOnboarding")).toBe('"account-complete"');
    // The piece leaves the step; entering is the account side's to store.
    expect(localStorage.getItem("tandrill.entry")).toBeNull();
  });

  it("is empty in the program's value: the local choice is the only button", () => {
    render(withPlacements({}, <SetupFlow host={desktop()} signedIn={false} />));
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Continue without an account"]);
  });
});

describe("the start-up hook's sign-in completion slot", { timeout: 30_000 }, () => {
  it("runs once per mount, before the host starts", async () => {
    const order: string[] = [];
    const host = desktop();
    const start = host.start;
    host.start = () => {
      order.push("start");
      return start();
    };
    const placements = {
      useSignInCompletion() {
        useEffect(() => void order.push("completion"), []);
      },
    };
    function Hook(props: { label: string }) {
      useStartupHook(host, false);
      return <p>{props.label}</p>;
    }
    const store = createStore();
    const view = render(withPlacements(placements, <Hook label="first" />, store));
    view.rerender(withPlacements(placements, <Hook label="again" />, store));
    expect(order).toEqual(["completion", "start"]);
    view.unmount();
    render(withPlacements(placements, <Hook label="second mount" />));
    expect(order).toEqual(["completion", "start", "completion", "start"]);
    // Let the pushes the hook started settle before the fake is checked.
    await act(async () => {
      await new Promise((ok) => setTimeout(ok, 0));
    });
    expect(fake.current.callsOf("set_auto_start").length).toBeGreaterThan(0);
  });
});
