// @vitest-environment jsdom
import { cleanup, render, renderHook } from "@testing-library/react";
import { Provider, createStore, useAtomValue } from "jotai";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useFakeDesktop, quietTelemetry } from "../../tests/fake-host/unit";
import { TandrillProviders } from "../app/providers";
import { createDesktopApp } from "../app/services";
import { createDesktopHost } from "../desktop/host";
import { createDesktopStore } from "./desktop";
import {
  historyFilterAtom,
  ItemStoreProvider,
  useItemsChangeHub,
  useItemsScope,
  useItemStore,
  useTagStore,
} from "./providers";

useFakeDesktop();
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function services() {
  const host = createDesktopHost({
    platform: "linux",
    linuxSupport: null,
    development: false,
    downloadPage: "https://example.test/download",
    serviceOrigin: "https://example.test",
    telemetry: quietTelemetry(),
  });
  const storage = { mode: "memory" as const, getItem: () => null, setItem: () => undefined, removeItem: () => undefined, settled: async () => undefined };
  return createDesktopApp({ host, serviceOrigin: "https://example.test", version: "0.0.54", tokenStorage: storage });
}

describe("the item and tag store providers", () => {
  it.each<[string, () => unknown, string]>([
    ["useItemStore", () => useItemStore(), "useItemStore must be used inside ItemStoreProvider"],
    ["useItemsScope", () => useItemsScope(), "useItemsScope must be used inside ItemStoreProvider"],
    ["useItemsChangeHub", () => useItemsChangeHub(), "useItemsChangeHub must be used inside ItemStoreProvider"],
    ["useTagStore", () => useTagStore(), "useTagStore must be used inside TagStoreProvider"],
  ])("%s fails outside its provider", (_name, hook, text) => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(() => renderHook(hook)).toThrow(text);
  });

  it("hands the app's stores to the pages, scoped to this device, with the filter on the Inbox", () => {
    const app = services();
    const seen: unknown[] = [];
    function Probe() {
      seen.push(useItemStore() === app.items.store, useTagStore() === app.items.tags, useItemsScope(), useAtomValue(historyFilterAtom));
      return null;
    }
    render(
      <TandrillProviders services={app}>
        <Probe />
      </TandrillProviders>,
    );
    expect(seen.slice(0, 4)).toEqual([true, true, "local-device", { collection: { id: "default" } }]);
  });

  it("leaves the filter empty for a store without collections", () => {
    const { store, sync } = createDesktopStore();
    const { collections: _none, ...flat } = store;
    let filter: unknown;
    function Probe() {
      filter = useAtomValue(historyFilterAtom);
      return null;
    }
    render(
      <Provider store={createStore()}>
        <ItemStoreProvider store={flat as typeof store} sync={sync} scope="local-device">
          <Probe />
        </ItemStoreProvider>
      </Provider>,
    );
    expect(filter).toEqual({});
  });
});
