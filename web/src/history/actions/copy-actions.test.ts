import { describe, expect, it } from "vitest";
import { makeCapabilities } from "../../desktop/capabilities";
import type { Item } from "../../model";
import { createFullCopyActions, type ActionsHost } from "./copy-actions";

const item: Item = { id: "c1", text: "hello" };

function setup(caps: Record<string, boolean>, result: { missingTypes: string[] } = { missingTypes: [] }, fail?: string) {
  const calls: string[] = [];
  const events: [string, unknown][] = [];
  const shown: string[] = [];
  const write = (name: string) => async (_item: Item, mode?: string) => {
    calls.push(`${name}:${mode ?? "default"}`);
    if (fail) throw new Error(fail);
    return { fidelity: "plain", ...result } as never;
  };
  const host: ActionsHost = {
    kind: "desktop",
    capabilities: makeCapabilities(caps),
    clipboard: {
      resolvesImageReferences: false,
      paste: write("paste"),
      copy: write("copy"),
      saveToFile: async () => {
        calls.push("save");
        return true;
      },
    },
    analytics: { track: (e, p) => void events.push([e, p]) },
  };
  const notices = { success: (m: string) => void shown.push(`ok:${m}`), warning: (m: string) => void shown.push(`warn:${m}`), error: (m: string) => void shown.push(`err:${m}`) };
  const actions = createFullCopyActions({ host, assets: { readAsset: async () => null as never }, store: { collections: {} as never }, notices });
  return { actions, calls, events, shown };
}

describe("menu copy actions", () => {
  it.each([
    ["copy mode: a notice", { copy: true }, ["copy:default"], ["ok:Copied to clipboard"]],
    ["paste mode: no notice", { copy: true, paste: true }, ["copy:default"], []],
    ["no copy capability: nothing written", {}, [], []],
  ])("Copy in %s", async (_n, caps, calls, shown) => {
    const s = setup(caps);
    await s.actions.copyAgain(item);
    expect(s.calls).toEqual(calls);
    expect(s.shown).toEqual(shown);
  });

  it.each([
    ["pastes the original with paste", { copy: true, paste: true }, ["paste:original"], "clipboard_paste_completed"],
    ["copies the original without", { copy: true }, ["copy:original"], "copy_full"],
  ])("Copy original %s, without a notice", async (_n, caps, calls, event) => {
    const s = setup(caps);
    await s.actions.copyOriginal(item);
    expect(s.calls).toEqual(calls);
    expect(s.shown).toEqual([]);
    expect(s.events.map(([e]) => e)).toEqual([event, "item_copied"]);
  });

  it("a partial copy reports what was kept and missing", async () => {
    const s = setup({ copy: true }, { missingTypes: ["public.html", "com.figma.x", "com.figma.y"] });
    await s.actions.copyAgain(item);
    expect(s.events).toEqual([
      ["copy_partial", { kept: [], missing: ["html", "figma"], host: "desktop" }],
      ["item_copied", { outcome: "partial" }],
    ]);
  });

  it("a failed copy is caught: no notice, no event", async () => {
    const s = setup({ copy: true }, undefined, "boom");
    await expect(s.actions.copyAgain(item)).resolves.toBeUndefined();
    expect(s.shown).toEqual([]);
    expect(s.events).toEqual([]);
  });

  it("save reports its event", async () => {
    const s = setup({ saveToFile: true });
    await s.actions.save(item);
    expect(s.calls).toEqual(["save"]);
    expect(s.events).toEqual([["item_saved_to_file", { host: "desktop" }]]);
  });
});
