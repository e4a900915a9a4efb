import { describe, expect, it } from "vitest";
import { historyCatalog } from "../../i18n/history";
import type { Item } from "../../model";
import { cardLabel, displayText, shortLabel } from "./labels";

const t = historyCatalog.translator({ locale: "en" });
const item = (fields: Partial<Item>): Item => ({ id: "a", ...fields });

describe("shortLabel", () => {
  const emoji = "😀";
  it.each([
    ["200 characters", "x".repeat(200), `${"x".repeat(60)}…`],
    ["60 characters stay whole", "y".repeat(60), "y".repeat(60)],
    ["white space runs collapse before the cut", `a \n\t b${" ".repeat(100)}c`, "a b c"],
    ["an emoji as the 60th code point stays whole", `${"z".repeat(59)}${emoji}tail`, `${"z".repeat(59)}${emoji}…`],
    ["emoji count once each", emoji.repeat(61), `${emoji.repeat(60)}…`],
  ])("%s", (_name, text, want) => {
    expect(shortLabel(text)).toBe(want);
  });
});

describe("cardLabel", () => {
  const date = "Today, 9:00 AM";
  it.each<[string, Partial<Item>, Parameters<typeof cardLabel>[2], string]>([
    ["text", { text: "hello   world" }, null, "hello world"],
    ["derived copy without text", { derivationKind: "ocr_extracted" }, null, `Text from image item, ${date}`],
    ["image", { image: "asset:abc" }, null, `Image item, ${date}`],
    ["rich content with an image", { richContent: { version: 1, assets: [], items: [{ formats: [], images: ["i1"] }] } }, null, `Image item, ${date}`],
    ["nothing", {}, null, `Item, ${date}`],
    ["paste mode", { text: "x" }, "paste", "x. Press Enter or Space to paste"],
    ["copy mode", { text: "x" }, "copy", "x. Press Enter or Space to copy"],
    ["rich texts joined", { richContent: { version: 1, assets: [], items: [{ formats: [], text: "one" }, { formats: [], text: "two" }] } }, null, "one two"],
  ])("%s", (_name, fields, mode, want) => {
    expect(cardLabel(item(fields), date, mode, t)).toBe(want);
  });

  it("the edited text of rich content wins over its items", () => {
    expect(displayText({ text: "edited", richContent: { version: 1, textEdited: true, assets: [], items: [{ formats: [], text: "old" }] } })).toBe("edited");
  });
});
