// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ClipboardAssetsProvider } from "../../assets/react";
import type { ClipboardAssets } from "../../assets/clipboard-assets";
import type { Item } from "../../model";
import { ItemCard } from "./ItemCard";
import type { ItemCardProps } from "./types";

const errors = vi.hoisted(() => [] as string[]);
vi.mock("sonner", () => ({ toast: { error: (m: string) => void errors.push(m), success: vi.fn(), warning: vi.fn(), info: vi.fn() } }));

afterEach(cleanup);
beforeEach(() => void (errors.length = 0));

const assets = { readAsset: async () => null } as unknown as ClipboardAssets;

function mount(overrides: Partial<Omit<ItemCardProps, "item">> & { item?: Partial<Item> } = {}) {
  const onSelect = vi.fn();
  const onCheckedChange = vi.fn();
  const props: ItemCardProps = {
    position: 1,
    setSize: -1,
    checked: false,
    selectionMode: false,
    activationMode: "copy",
    onSelect,
    onCheckedChange,
    ...overrides,
    item: { id: "c1", text: "hello", contentType: "text", createdAt: "2026-12-27T09:00:00.000Z", ...overrides.item },
  };
  const view = render(
    <ClipboardAssetsProvider assets={assets}>
      <ItemCard {...props} />
    </ClipboardAssetsProvider>,
  );
  const card = view.container.querySelector("article")!;
  return { ...view, card, onSelect, onCheckedChange, props };
}

describe("ItemCard", () => {
  it("names itself with its text and the activation hint, and carries its place", () => {
    const { card } = mount({ position: 3, setSize: 40, item: { text: "a  b\nc" } });
    expect(card.getAttribute("aria-label")).toBe("a b c. Press Enter or Space to copy");
    expect([card.getAttribute("aria-posinset"), card.getAttribute("aria-setsize")]).toEqual(["3", "40"]);
    expect(card.querySelector("time")?.getAttribute("dateTime")).toBe("2026-12-27T09:00:00.000Z");
  });

  it.each<[string, Partial<Item>, string]>([
    ["an unknown type", { contentType: "hologram" }, "Type: Unknown"],
    ["rich content", { contentType: "rich_content" }, "Type: Rich content"],
  ])("the type badge of %s", (_name, item, label) => {
    const { card } = mount({ item });
    expect(within(card).getByRole("img", { name: label })).toBeTruthy();
  });

  it("an invalid creation time shows no date", () => {
    const { card } = mount({ item: { createdAt: "not a time" } });
    expect(card.querySelector("time")).toBeNull();
  });

  it.each<[string, (card: HTMLElement) => void, number]>([
    ["a click on the preview", (card) => fireEvent.click(card.querySelector(".card-content")!), 1],
    ["Enter on the card", (card) => fireEvent.keyDown(card, { key: "Enter" }), 1],
    ["Space on the card", (card) => fireEvent.keyDown(card, { key: " " }), 1],
    ["a held Enter", (card) => fireEvent.keyDown(card, { key: "Enter", repeat: true }), 0],
    ["Ctrl+Enter", (card) => fireEvent.keyDown(card, { key: "Enter", ctrlKey: true }), 0],
    ["Enter on the checkbox", (card) => fireEvent.keyDown(within(card).getByRole("checkbox"), { key: "Enter" }), 0],
    ["Enter on a badge", (card) => fireEvent.keyDown(within(card).getByRole("img", { name: "Type: Text" }), { key: "Enter" }), 0],
    ["a click on the header", (card) => fireEvent.click(card.querySelector("header")!), 0],
  ])("%s picks the card %d times", (_name, act, times) => {
    const { card, onSelect } = mount();
    act(card);
    expect(onSelect).toHaveBeenCalledTimes(times);
  });

  it("in selection mode a click toggles the checkbox and picks nothing", () => {
    const { card, onSelect, onCheckedChange } = mount({ selectionMode: true, item: { text: "x" } });
    expect(card.getAttribute("aria-label")).toBe("x");
    fireEvent.click(card.querySelector("[data-select-overlay]")!);
    fireEvent.keyDown(card, { key: "Enter" });
    expect(onSelect).not.toHaveBeenCalled();
    expect(onCheckedChange).toHaveBeenCalledWith(true);
  });

  it("delete and menu buttons show only when allowed and not selecting", () => {
    const onDelete = vi.fn();
    const { card, rerender, props } = mount({ onDelete, canOpenMenu: true });
    fireEvent.click(within(card).getByRole("button", { name: "Delete item" }));
    expect(onDelete).toHaveBeenCalledTimes(1);
    expect(within(card).getByRole("button", { name: "Open item menu" })).toBeTruthy();
    rerender(
      <ClipboardAssetsProvider assets={assets}>
        <ItemCard {...props} onDelete={onDelete} canOpenMenu selectionMode />
      </ClipboardAssetsProvider>,
    );
    expect(within(card).queryByRole("button", { name: "Delete item" })).toBeNull();
    expect(within(card).queryByRole("button", { name: "Open item menu" })).toBeNull();
  });

  it("a badge with a filter action toggles it without picking the card", () => {
    const onActivate = vi.fn();
    const { card, onSelect } = mount({ typeBadge: { onActivate, isActive: true } });
    const badge = within(card).getByRole("button", { name: "Type: Text" });
    expect(badge.getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(badge);
    expect([onActivate.mock.calls.length, onSelect.mock.calls.length]).toEqual([1, 0]);
  });

  it("the menu opens at the pointer, at the button with Shift+F10, and Escape returns focus", () => {
    const seen: string[] = [];
    const { card } = mount({
      canOpenMenu: true,
      renderMenu: ({ anchor, close }) => {
        seen.push(anchor.kind);
        return (
          <div role="menu" aria-label="Item actions">
            <button type="button" role="menuitem" onClick={() => close({ returnFocus: true })}>
              Copy
            </button>
          </div>
        );
      },
    });
    fireEvent.contextMenu(card.querySelector(".card-content")!, { clientX: 5, clientY: 6 });
    expect(within(card).getByRole("menu")).toBeTruthy();
    fireEvent.click(within(card).getByRole("menuitem"));
    expect(within(card).queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(card);

    fireEvent.keyDown(card, { key: "F10", shiftKey: true });
    const button = within(card).getByRole("button", { name: "Open item menu" });
    expect(button.getAttribute("aria-expanded")).toBe("true");
    fireEvent.keyDown(button, { key: "Escape" });
    expect(within(card).queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(button);
    expect(seen[0]).toBe("pointer");
    expect(seen.at(-1)).toBe("element");
  });

  it("inline edit: cancel keeps the text, save sends the draft, a failure says why", async () => {
    let start = () => {};
    const onEdit = vi.fn(async () => {
      throw new Error("Copy not found");
    });
    const { card } = mount({ canOpenMenu: true, onEdit, renderMenu: ({ startEditing }) => ((start = startEditing), null) });
    fireEvent.contextMenu(card);
    act(() => start());
    const box = within(card).getByRole("textbox", { name: "Edit item text" }) as HTMLTextAreaElement;
    expect([box.value, document.activeElement === box]).toEqual(["hello", true]);
    fireEvent.change(box, { target: { value: "changed" } });
    fireEvent.click(within(card).getByRole("button", { name: "Cancel" }));
    expect(onEdit).not.toHaveBeenCalled();
    expect(card.textContent).toContain("hello");

    fireEvent.contextMenu(card);
    act(() => start());
    fireEvent.change(within(card).getByRole("textbox"), { target: { value: "changed" } });
    await act(async () => fireEvent.click(within(card).getByRole("button", { name: "Save" })));
    expect(onEdit).toHaveBeenCalledWith(expect.objectContaining({ id: "c1" }), "changed");
    expect(errors).toEqual(["Couldn't save this edit: Copy not found"]);
    expect(card.textContent).toContain("hello");
  });

  it("provenance: kind, target language, and the source as text", () => {
    const { card, rerender, props } = mount({ item: { derivationKind: "translated_text", targetLanguage: "fr", sourceItemId: "s1" } });
    expect(card.querySelector(".card-provenance")!.textContent).toBe("Translatedfr·Source");
    rerender(
      <ClipboardAssetsProvider assets={assets}>
        <ItemCard {...props} item={{ ...props.item, derivationKind: "rephrased", sourceItemId: null }} />
      </ClipboardAssetsProvider>,
    );
    expect(card.querySelector(".card-provenance")!.textContent).toBe("Rephrased·Source deleted");
  });

  it("source badge: the path without websites, a website badge, and the generic icon for a non-PNG icon", () => {
    const { card } = mount({
      item: {
        sourceApp: { id: "app", name: "Editor", iconPng: "data:image/svg+xml;base64,AAAA" },
        itemSource: { version: 1, basis: "declared", path: [{ kind: "app", name: "Browser" }, { kind: "website", name: "a.example" }, { kind: "tab", id: "t7" }] },
      },
    });
    const source = within(card).getByRole("img", { name: "Copied from Browser › t7" });
    expect(source.querySelector("[data-icon]")!.getAttribute("data-icon")).toBe("generic");
    expect(within(card).getByRole("img", { name: "Copied from website a.example" })).toBeTruthy();
  });

  it("ten files list eight and '+2 more'; names are text", () => {
    const files = Array.from({ length: 10 }, (_, i) => ({ assetId: `f${i}`, name: `<b>file${i}</b>.txt`, mimeType: "text/plain", byteLength: 1000 }));
    const { card } = mount({ item: { contentType: "files", text: null, files } });
    expect(card.querySelectorAll(".preview-files li")).toHaveLength(8);
    expect(card.textContent).toContain("+2 more");
    expect(card.textContent).toContain("10 files · 10 KB");
    expect(card.querySelector("b")).toBeNull();
  });

  it("a click on a link inside the preview neither picks nor follows it", () => {
    const { card, onSelect } = mount({ item: { contentType: "text", subType: "markdown", text: "x" } });
    const content = card.querySelector(".item-preview")!;
    const link = document.createElement("a");
    link.href = "https://a.example/";
    link.textContent = "a link";
    content.appendChild(link);
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect(onSelect).not.toHaveBeenCalled();
  });
});
