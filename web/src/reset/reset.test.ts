// The local-app reset, the reset dialog's clean-up and the reset of local
// data with its filing of unsynced copies, over the fake host.
import { existsSync } from "node:fs";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { beforeEach, describe, expect, test, vi } from "vitest";
import { quietTelemetry, useFakeDesktopWithFiles } from "../../tests/fake-host/unit";
import { createApiClient, createUserApi } from "../api/client";
import { createTokenStore } from "../api/token-store";
import { DesktopLocalAssets } from "../assets/local";
import { createDesktopHost } from "../desktop/host";
import { createAppServices } from "../app/services";
import { createDesktopStore } from "../store";
import { createLocalAppReset, dialogCleanUp, releaseShortcutAndClearStorage, type ResetStorage } from "./reset";

const fake = useFakeDesktopWithFiles();

function memoryStorage(entries: Record<string, string> = {}): ResetStorage & { entries: Map<string, string> } {
  const map = new Map(Object.entries(entries));
  return {
    entries: map,
    getItem: (k) => map.get(k) ?? null,
    setItem: (k, v) => void map.set(k, v),
    clear: () => map.clear(),
  };
}

describe("shortcut release and local-app reset", () => {
  let calls: string[];
  const unregister = async (shortcut: string) => void calls.push(`unregister ${shortcut}`);
  const resetLocalData = async (options?: unknown) => void calls.push(`resetLocalData ${JSON.stringify(options)}`);
  beforeEach(() => {
    calls = [];
  });

  test("without a stored shortcut local storage stays as it was, and the history list is revalidated", async () => {
    const storage = memoryStorage({ theme: "1" });
    const reset = createLocalAppReset({ unregister, storage, resetLocalData, revalidateItems: () => calls.push("revalidate items") });
    await reset();
    expect(calls).toEqual(['resetLocalData {"preserveRecovery":true}', "revalidate items"]);
    expect(storage.entries).toEqual(new Map([["theme", "1"]]));
    await reset({ preserveRecovery: false });
    expect(calls.at(-2)).toBe('resetLocalData {"preserveRecovery":false}');
  });

  test("a stored shortcut is released and local storage cleared; a failed release goes on", async () => {
    const storage = memoryStorage({ shortcut: JSON.stringify("Ctrl+Shift+V"), theme: "1" });
    const failing = async () => {
      calls.push("unregister");
      throw new Error("not registered");
    };
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await createLocalAppReset({ unregister: failing, storage, resetLocalData, revalidateItems: () => calls.push("revalidate items") })();
    expect(calls).toEqual(["unregister", 'resetLocalData {"preserveRecovery":true}', "revalidate items"]);
    expect(storage.entries.size).toBe(0);
    expect(error).toHaveBeenCalledWith("Failed to unregister the shortcut during reset:", "not registered");
    error.mockRestore();
  });

  test("with no shortcut the release calls nothing and still clears", async () => {
    const storage = memoryStorage({ theme: "1" });
    await releaseShortcutAndClearStorage(unregister, null, storage);
    expect(calls).toEqual([]);
    expect(storage.entries.size).toBe(0);
  });

  test("the dialog's clean-up releases the shortcut stored before it, empties both storages and resets every account", async () => {
    const local = memoryStorage({ shortcut: JSON.stringify("Alt+V"), "tandrill.entry": JSON.stringify("local") });
    const session = memoryStorage({ s: "1" });
    await dialogCleanUp({ unregister, local, session, resetLocalData, shortcutBefore: "Alt+V" });
    expect(calls).toEqual(["unregister Alt+V", 'resetLocalData {"allAccounts":true}']);
    expect(local.entries.size).toBe(0);
    expect(session.entries.size).toBe(0);
  });
});

describe("resetting local data", () => {
  const snapshot = (id: string, extra: Record<string, unknown> = {}) => ({ id, rev: `r-${id}`, text: `text ${id}`, createdAt: 1, updatedAt: 1, ...extra });
  const copies = [snapshot("c1"), snapshot("c2", { image: "asset:img1", text: null }), snapshot("c3")];
  let state: Map<string, string | null>;
  let recorded: unknown[][];

  function compose() {
    const tokens = createTokenStore({ getItem: () => null, setItem: () => undefined, removeItem: () => undefined });
    const http = createApiClient({ baseURL: "https://api.example.test/", getToken: tokens.get, fetch: async () => new Response("{}") });
    const desktop = createDesktopStore();
    const host = createDesktopHost({
      platform: "linux",
      linuxSupport: null,
      development: false,
      downloadPage: "https://example.test/download",
      serviceOrigin: "https://example.test",
      telemetry: quietTelemetry(),
      localAssets: new DesktopLocalAssets(),
    });
    return createAppServices({
      http,
      host,
      tokens,
      userApi: createUserApi(http),
      items: { ...desktop, resetAll: (o) => desktop.syncStore.resetAll({ preserveRecovery: o?.preserveRecovery ?? false }) },
    });
  }

  beforeEach(async () => {
    state = new Map([["boundUserId", "user-1"]]);
    recorded = [];
    const f = fake.current;
    f.script("items_sync_get_state", (args) => ({ value: state.get(String(args.key)) ?? null }));
    f.script("items_sync_set_state", (args) => (state.set(String(args.key), (args.value as string | null) ?? null), { value: null }));
    f.script("items_sync_changes_since", () => ({ value: { items: copies, collections: [], next: "n1" } }));
    f.script("items_get_item", (args) => ({ value: copies.find((c) => c.id === args.itemId) ?? null }));
    f.script("items_sync_list_rejected", { value: [] });
    f.script("items_sync_record_rejected", (args) => (recorded.push(args.entries as unknown[]), { value: null }));
    f.script("items_sync_reset_all", { value: null });
    const dir = fake.files.data("clipboard", "copies", "c2");
    await mkdir(dir, { recursive: true });
    await writeFile(`${dir}/img1`, "png bytes");
  });

  test("with recovery kept, the bound account's unpushed copies become unsynced records before the store reset", async () => {
    await compose().resetLocalData({ preserveRecovery: true });
    expect(recorded).toHaveLength(1);
    const entries = recorded[0] as { item: { id: string }; reason: string; assetItemId?: string }[];
    expect(entries.map((e) => [e.item.id, e.reason])).toEqual([
      ["c1", "unsynced"],
      ["c2", "unsynced"],
      ["c3", "unsynced"],
    ]);
    const kept = entries[1]!.assetItemId!;
    expect(kept).toBeTruthy();
    expect(await readFile(fake.files.data("clipboard", "copies", kept, "img1"), "utf8")).toBe("png bytes");
    const order = fake.current.calls.map((c) => c.cmd).filter((c) => c === "items_sync_record_rejected" || c === "items_sync_reset_all");
    expect(order).toEqual(["items_sync_record_rejected", "items_sync_reset_all"]);
    expect(fake.current.callsOf("items_sync_reset_all")[0]!.args).toEqual({ preserveRecovery: true });
  });

  test("an unbound store files nothing", async () => {
    state.delete("boundUserId");
    await compose().resetLocalData({ preserveRecovery: true });
    expect(fake.current.callsOf("items_sync_record_rejected")).toEqual([]);
    expect(fake.current.callsOf("items_sync_reset_all")).toHaveLength(1);
  });

  test("a failure while filing fails the reset before anything is deleted", async () => {
    fake.current.script("items_sync_record_rejected", { error: { kind: "items", status: null, message: "disk full", httpStatus: 500 } });
    await expect(compose().resetLocalData({ preserveRecovery: true })).rejects.toThrow("disk full");
    expect(fake.current.callsOf("items_sync_reset_all")).toEqual([]);
    expect(existsSync(fake.files.data("clipboard", "copies", "c2"))).toBe(true);
  });

  test("allAccounts unbinds the store before its reset, so every account's records go", async () => {
    await compose().resetLocalData({ allAccounts: true });
    expect(fake.current.callsOf("items_sync_record_rejected")).toEqual([]);
    const cmds = fake.current.calls.map((c) => c.cmd);
    const unbind = fake.current.calls.findIndex((c) => c.cmd === "items_sync_set_state" && c.args.key === "boundUserId" && c.args.value === null);
    expect(unbind).toBeGreaterThanOrEqual(0);
    expect(unbind).toBeLessThan(cmds.indexOf("items_sync_reset_all"));
    expect(fake.current.callsOf("items_sync_reset_all")[0]!.args).toEqual({ preserveRecovery: false });
    expect(existsSync(fake.files.data("clipboard", "copies", "c2"))).toBe(false);
  });
});
