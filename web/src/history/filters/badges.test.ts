import { describe, expect, it } from "vitest";
import type { Item, ItemsFilter } from "../../model";
import type { ItemFilterControls } from "../use-item-filter";
import { sourceBadgeAction } from "./badges";

const t = (key: string) => key;
const apps = (n: number) => Array.from({ length: n }, (_, i) => ({ kind: "app", id: `org.app${i}` }));

function controls(filter: ItemsFilter) {
  const calls: string[] = [];
  const c = {
    filter,
    addSource: (s: { kind: string; id: string }) => calls.push(`add ${s.kind}:${s.id}`),
    remove: (v: { dimension: string; value: { kind: string; id: string } }) => calls.push(`remove ${v.value.kind}:${v.value.id}`),
  } as unknown as ItemFilterControls;
  return { c, calls };
}

describe("the source badge", () => {
  const item = { id: "c0", sourceApp: { id: "org.editor", name: "Editor" } } as unknown as Item;
  it.each<[string, { kind: string; id: string }[], { active: boolean; disabled: boolean; press: string[] }]>([
    ["no sources selected", [], { active: false, disabled: false, press: ["add app:org.editor"] }],
    ["nineteen others selected", apps(19), { active: false, disabled: false, press: ["add app:org.editor"] }],
    ["twenty others selected", apps(20), { active: false, disabled: true, press: [] }],
    ["its own among twenty", [...apps(19), { kind: "app", id: "org.editor" }], { active: true, disabled: false, press: ["remove app:org.editor"] }],
    // A website source of the same id is another source.
    ["an origin of the same id does not count as it", [{ kind: "origin", id: "org.editor" }], { active: false, disabled: false, press: ["add app:org.editor"] }],
  ])("%s", (_, sources, expected) => {
    const { c, calls } = controls({ sources } as ItemsFilter);
    const action = sourceBadgeAction(item, c, t)!;
    action.onActivate();
    expect({ active: action.isActive, disabled: !!action.disabled, press: calls }).toEqual(expected);
    expect(action.tooltipLabel).toBe(expected.disabled ? "filters.badge.sourceLimitReached" : undefined);
  });

  it("is absent for a copy without a source app", () => {
    const { c } = controls({});
    expect(sourceBadgeAction({ id: "c0", sourceApp: null } as unknown as Item, c, t)).toBeUndefined();
  });
});
