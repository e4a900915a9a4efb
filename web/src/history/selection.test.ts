// Selection and bulk actions over the real store adapter and the fake host's item model.
import { describe, expect, it } from "vitest";
import { numberedItems } from "../../tests/fake-host/items";
import { useFakeDesktop } from "../../tests/fake-host/unit";
import type { Collection, Item } from "../model";
import { resetSelection, type Selection } from "../model/selection";
import { createDesktopStore } from "../store";
import { canDeleteSelection } from "./selection-bar";
import { canMove, canMutate, deletesNothing, moveBatches, setChecked, type Rights } from "./list";
import { MoveRefused, runBulkMove } from "./move";

const shared = (id: string, ownerId: string | null, role = "editor"): Collection => ({ id, name: id, visibility: "shared", ownerId, role });
const own: Collection = { id: "mine", name: "Mine", visibility: "private", role: "owner", ownerId: "me" };

describe("bulk move", () => {
  const fake = useFakeDesktop();
  const all = (excluded: string[] = []): Selection => ({ isAllChecked: true, checked: [], excluded });

  it.each([
    ["into someone else's shared collection: batches of 500", shared("team", "them"), [500, 500, 200]],
    ["into the user's own collection: one request", own, [1200]],
    ["into the Inbox: one request", null, [1200]],
  ])("%s", async (_name, target, batches) => {
    fake.current.items.seed(numberedItems(1200));
    fake.current.items.collections = [shared("team", "them"), own];
    const { store } = createDesktopStore();
    const rights: Rights = { collections: fake.current.items.collections as Collection[], userId: "me" };
    const shown = numberedItems(16) as Item[];
    await runBulkMove({ store, selection: all(), filter: { collection: { id: "default" } }, shown, pendingIds: new Set(), rights, targetId: target?.id ?? "default" });
    const sent = fake.current.callsOf("items_move_items").map((c) => (c.args.request as { itemIds: string[] }).itemIds.length);
    expect(sent).toEqual(target ? batches : [1200]);
  });

  it("moves only the Inbox's copies, leaving out the excluded ones", async () => {
    fake.current.items.seed(numberedItems(10, (i) => (i >= 7 ? { collectionId: "work" } : {})));
    fake.current.items.collections = [own];
    const { store } = createDesktopStore();
    const rights: Rights = { collections: [own], userId: "me" };
    await runBulkMove({ store, selection: all(["c0"]), filter: { collection: { id: "default" } }, shown: [], pendingIds: new Set(), rights, targetId: "mine" });
    const ids = fake.current.callsOf("items_move_items").flatMap((c) => (c.args.request as { itemIds: string[] }).itemIds);
    expect(ids).toEqual(["c1", "c2", "c3", "c4", "c5", "c6"]);
  });

  it.each([
    ["all checked with a shown copy the store has not listed", all(), [{ id: "pending1" }], new Set<string>()],
    ["a checked pending copy", { ...resetSelection(), checked: ["c0", "pending1"] }, [], new Set(["pending1"])],
  ])("%s refuses before sending anything", async (_name, selection, extra, pendingIds) => {
    fake.current.items.seed(numberedItems(3));
    const { store } = createDesktopStore();
    const shown = [...extra, ...numberedItems(3)] as Item[];
    const move = runBulkMove({ store, selection, filter: { collection: { id: "default" } }, shown, pendingIds, rights: { collections: [], userId: null }, targetId: "default" });
    await expect(move).rejects.toEqual(new MoveRefused("pending"));
    expect(fake.current.callsOf("items_move_items")).toEqual([]);
  });

  it("refuses copies of a shared collection that someone else owns", async () => {
    fake.current.items.seed(numberedItems(2, () => ({ collectionId: "team" })));
    const { store } = createDesktopStore();
    const rights: Rights = { collections: [shared("team", "them")], userId: "me" };
    const move = runBulkMove({ store, selection: { ...resetSelection(), checked: ["c0", "c1"] }, filter: {}, shown: [], pendingIds: new Set(), rights, targetId: "default" });
    await expect(move).rejects.toEqual(new MoveRefused("notAllowed"));
    expect(fake.current.callsOf("items_move_items")).toEqual([]);
  });
});

describe("rights", () => {
  const inInbox = { id: "a" } as Item;
  const inTeam = { id: "b", collectionId: "team" } as Item;
  const inUnknown = { id: "c", collectionId: "elsewhere" } as Item;

  it.each([
    ["Inbox copy, no list", inInbox, { collections: null, userId: null }, true, true],
    ["unknown collection: cannot change, can move", inUnknown, { collections: [], userId: null }, false, true],
    ["no collections list: cannot change", inTeam, { collections: null, userId: "me" }, false, true],
    ["viewer of someone else's shared collection", inTeam, { collections: [shared("team", "them", "viewer")], userId: "me" }, false, false],
    ["editor of someone else's shared collection", inTeam, { collections: [shared("team", "them", "editor")], userId: "me" }, true, false],
    ["owner of the shared collection", inTeam, { collections: [shared("team", "me", "owner")], userId: "me" }, true, true],
    ["a null owner never matches", inTeam, { collections: [shared("team", null, "owner")], userId: null }, true, false],
  ])("%s", (_name, item, rights, mutate, move) => {
    expect([canMutate(item, rights as Rights), canMove(item, rights as Rights)]).toEqual([mutate, move]);
  });

  it("a viewer's copy in the selection hides Delete", () => {
    const rights: Rights = { collections: [shared("team", "them", "viewer")], userId: "me" };
    const items = [inInbox, inTeam];
    const list = (selection: Selection, allPagesLoaded = true) => ({ selection, items, allPagesLoaded });
    expect(canDeleteSelection(list({ ...resetSelection(), checked: ["a"] }), rights)).toBe(true);
    expect(canDeleteSelection(list({ ...resetSelection(), checked: ["a", "b"] }), rights)).toBe(false);
    expect(canDeleteSelection(list({ isAllChecked: true, checked: [], excluded: ["b"] }), rights)).toBe(true);
    expect(canDeleteSelection(list({ isAllChecked: true, checked: [], excluded: ["b"] }, false), rights)).toBe(false);
  });

  it("moveBatches splits only for a foreign shared target", () => {
    const ids = Array.from({ length: 1001 }, (_, i) => `i${i}`);
    expect(moveBatches(ids, shared("t", "them"), "me").map((b) => b.length)).toEqual([500, 500, 1]);
    expect(moveBatches(ids, shared("t", "me"), "me").map((b) => b.length)).toEqual([1001]);
    expect(moveBatches([], shared("t", "them"), "me")).toEqual([]);
  });
});

describe("selection", () => {
  it.each([
    ["excluding the last loaded copy with all pages loaded clears it", { count: 2, all: true }, ["a"], "b", resetSelection()],
    ["with pages left it stays all-checked", { count: 2, all: false }, ["a"], "b", { isAllChecked: true, checked: [], excluded: ["a", "b"] }],
  ])("%s", (_name, loaded, excluded, id, expected) => {
    expect(setChecked({ isAllChecked: true, checked: [], excluded }, id, false, loaded)).toEqual(expected);
  });

  it("checking again in all-checked mode takes the copy out of the excluded list", () => {
    expect(setChecked({ isAllChecked: true, checked: [], excluded: ["a", "b"] }, "a", true, { count: 5, all: true })).toEqual({
      isAllChecked: true,
      checked: [],
      excluded: ["b"],
    });
  });

  it.each([
    [{}, true],
    [{ itemIds: [] }, true],
    [{ filter: {} }, true],
    [{ itemId: "a" }, false],
    [{ excludedItemIds: ["a"] }, false],
    [{ filter: { collection: { id: "default" } } }, false],
  ])("a delete request %j names nothing: %s", (request, nothing) => {
    expect(deletesNothing(request)).toBe(nothing);
  });
});
