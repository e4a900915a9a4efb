// @vitest-environment jsdom
// The list hook over the real providers, store adapter and fake host item model.
import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import useSWR from "swr";
import { afterEach, describe, expect, it } from "vitest";
import { numberedItems } from "../../tests/fake-host/items";
import { useFakeDesktop, quietTelemetry } from "../../tests/fake-host/unit";
import { TandrillProviders } from "../app/providers";
import { createDesktopApp } from "../app/services";
import { createDesktopHost } from "../desktop/host";
import { useItemStore } from "../store";
import { useItemListOperations } from "../capture/list";
import type { Item } from "../model";
import { useHistoryItems, useHistoryListEffects } from "./use-history-items";

const fake = useFakeDesktop();
afterEach(cleanup);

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

function mount() {
  const app = services();
  const wrapper = ({ children }: { children: ReactNode }) => <TandrillProviders services={app}>{children}</TandrillProviders>;
  let counts = 0;
  const hook = renderHook(
    () => {
      useHistoryListEffects();
      const store = useItemStore();
      // A count entry of the scope, as the filter bar keeps one.
      useSWR(["items/count", "local-device", "{}"], () => (counts++, store.getItemsTotal({})), { revalidateOnFocus: false });
      return { ...useHistoryItems(), operations: useItemListOperations() };
    },
    { wrapper },
  );
  return { hook, counts: () => counts };
}

const texts = (items: { text?: string | null }[]) => items.map((i) => i.text);

describe("useHistoryItems", () => {
  it("an edit writes through items_update, then shows the new text", async () => {
    fake.current.items.seed(numberedItems(3));
    const { hook } = mount();
    await waitFor(() => expect(hook.result.current.items).toHaveLength(3));
    await act(() => hook.result.current.editItem({ itemId: "c1", text: "edited" }));
    expect(fake.current.callsOf("items_update").map((c) => c.args)).toEqual([{ itemId: "c1", text: "edited" }]);
    expect(texts(hook.result.current.items)).toEqual(["copy 0", "edited", "copy 2"]);
  });

  it("an edit of a copy deleted elsewhere fails with the store's message and keeps the loaded text", async () => {
    fake.current.items.seed(numberedItems(2));
    const { hook } = mount();
    await waitFor(() => expect(hook.result.current.items).toHaveLength(2));
    fake.current.script("items_update", { error: { kind: "items", status: 404, message: "Copy not found", httpStatus: 404 } });
    await act(() => expect(hook.result.current.editItem({ itemId: "c1", text: "lost" })).rejects.toThrow("Copy not found"));
    expect(texts(hook.result.current.items)).toEqual(["copy 0", "copy 1"]);
  });

  it("a failed delete passes the error on and leaves the copy listed", async () => {
    fake.current.items.seed(numberedItems(2));
    const { hook } = mount();
    await waitFor(() => expect(hook.result.current.items).toHaveLength(2));
    fake.current.script("items_delete", { error: { kind: "items", status: null, message: "Disk full." } });
    await act(() => expect(hook.result.current.deleteItem({ itemId: "c0" })).rejects.toThrow("Disk full."));
    expect(hook.result.current.items.map((i) => i.id)).toEqual(["c0", "c1"]);
  });

  it("a delete request that names and filters nothing sends nothing", async () => {
    const { hook } = mount();
    await waitFor(() => expect(hook.result.current.isLoading).toBe(false));
    await act(() => hook.result.current.deleteItem({ filter: {} }));
    expect(fake.current.callsOf("items_delete")).toEqual([]);
  });

  it("every change revalidates the scope's count entries", async () => {
    fake.current.items.seed(numberedItems(2));
    const { hook, counts } = mount();
    await waitFor(() => expect(hook.result.current.items).toHaveLength(2));
    await waitFor(() => expect(counts()).toBe(1));
    for (const change of [{ kind: "delete", itemIds: ["zz"] }, { kind: "upsert", itemIds: ["c0"] }, { kind: "reset" }]) {
      const before = counts();
      await act(() => fake.current.emit("items_changed", change));
      await waitFor(() => expect(counts()).toBe(before + 1));
    }
  });

  it("a captured copy stays on top from pending to stored: the capture's refetch reloads the shown list", async () => {
    fake.current.items.seed(numberedItems(2));
    const { hook } = mount();
    await waitFor(() => expect(hook.result.current.items).toHaveLength(2));
    const ops = () => hook.result.current.operations;
    const now = new Date().toISOString();
    const pending = { id: "new", text: "captured", createdAt: now, updatedAt: now, source: "clipboard" } as Item;
    act(() => ops().addPendingItem(pending));
    expect(hook.result.current.items.map((i) => i.id)).toEqual(["new", "c0", "c1"]);
    await act(async () => {
      await ops().createItem({ id: "new", source: "clipboard", text: "captured", contentType: "text", subType: null });
      await ops().refetchItems();
      ops().removePendingItem("new");
    });
    // Before the list's own refresh after the change could run.
    expect(hook.result.current.items.map((i) => i.id)).toEqual(["new", "c0", "c1"]);
  });
});
