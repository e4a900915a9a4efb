// @vitest-environment jsdom
// The account root: the engine of the signed-in user runs while that user is
// known, and the pages see it and its status.
import { act, render, screen } from "@testing-library/react";
import { describe, expect, test, vi } from "vitest";
import { AccountRoot, useSyncEngine, useSyncStatus } from "./account-root";
import type { SyncEngine, SyncStatus } from "./engine";

function fakeEngine(userId: string) {
  const listeners = new Set<(s: SyncStatus) => void>();
  let status: SyncStatus = { state: "idle", lastSyncedAt: null, lastError: null };
  const engine = {
    userId,
    start: vi.fn(async () => undefined),
    stop: vi.fn(() => undefined),
    stopAndWait: vi.fn(async () => undefined),
    syncNow: async () => undefined,
    get status() {
      return status;
    },
    subscribe(l: (s: SyncStatus) => void) {
      listeners.add(l);
      return () => void listeners.delete(l);
    },
    switchAccount: async () => undefined,
    publish(next: SyncStatus) {
      status = next;
      for (const l of listeners) l(next);
    },
  };
  return engine;
}

function Probe() {
  const engine = useSyncEngine() as (SyncEngine & { userId: string }) | null;
  const status = useSyncStatus();
  return <p data-testid="probe">{engine ? `${engine.userId}:${status?.state}` : "none"}</p>;
}

describe("account root", () => {
  test("a user starts that user's engine; signing out stops it; another user replaces it", async () => {
    const made: ReturnType<typeof fakeEngine>[] = [];
    const syncEngineFor = vi.fn((userId: string) => {
      const e = fakeEngine(userId);
      made.push(e);
      return e;
    });
    const view = (userId: string | null) => (
      <AccountRoot userId={userId} syncEngineFor={syncEngineFor}>
        <Probe />
      </AccountRoot>
    );
    const { rerender, unmount } = render(view("u1"));
    expect(screen.getByTestId("probe").textContent).toBe("u1:idle");
    expect(made.map((e) => e.userId)).toEqual(["u1"]);
    expect(made[0]!.start).toHaveBeenCalledTimes(1);

    act(() => made[0]!.publish({ state: "syncing", lastSyncedAt: null, lastError: null }));
    expect(screen.getByTestId("probe").textContent).toBe("u1:syncing");

    rerender(view(null));
    expect(made[0]!.stop).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId("probe").textContent).toBe("none");

    rerender(view("u1"));
    rerender(view("u2"));
    expect(made.map((e) => e.userId)).toEqual(["u1", "u1", "u2"]);
    expect(made[1]!.stop).toHaveBeenCalledTimes(1);
    expect(made[2]!.start).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId("probe").textContent).toBe("u2:idle");

    unmount();
    expect(made[2]!.stop).toHaveBeenCalledTimes(1);
    expect(syncEngineFor).toHaveBeenCalledTimes(3);
  });

  test("without an engine for the user (a reset runs, sync not configured) nothing is published", () => {
    render(
      <AccountRoot userId="u1" syncEngineFor={() => null}>
        <Probe />
      </AccountRoot>,
    );
    expect(screen.getByTestId("probe").textContent).toBe("none");
  });
});
