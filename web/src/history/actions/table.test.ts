import { describe, expect, it } from "vitest";
import { makeCapabilities, CAPABILITY_NAMES, type CapabilityName } from "../../desktop/capabilities";
import { ALL_SWITCHES_ON, itemActions, menuModel, type GateInput, type ItemAction, type ProductSwitch } from "./table";
import { filterLanguages, languageEntries, LANGUAGE_CODES } from "./languages";

const allCaps = makeCapabilities(Object.fromEntries(CAPABILITY_NAMES.map((n) => [n, true])));
const everything: GateInput = {
  capabilities: allCaps,
  item: { hasText: true, hasImage: true, hasRichContent: true, canMoveToCollection: true },
  access: { canMutate: true, canMove: true },
  account: { signedIn: false, deviceItemAi: true },
};
const FULL: ItemAction[] = ["copy", "copyOriginal", "edit", "rephrase", "ocr", "describeImage", "translate", "moveToCollection", "save", "delete"];
const without = (...gone: ItemAction[]) => FULL.filter((a) => !gone.includes(a));

describe("the action table", () => {
  it("a copy with every fact on a full host lists every action in menu order", () => {
    expect(itemActions(everything)).toEqual(FULL);
  });

  it.each<[string, CapabilityName, ItemAction[]]>([
    ["copy", "copy", ["copy"]],
    ["copyOriginalFormats", "copyOriginalFormats", ["copyOriginal"]],
    ["aiActions", "aiActions", ["rephrase", "ocr", "describeImage", "translate"]],
    ["saveToFile", "saveToFile", ["save"]],
  ])("without the %s capability", (_n, cap, gone) => {
    const capabilities = makeCapabilities({ ...allCaps, [cap]: false });
    expect(itemActions({ ...everything, capabilities })).toEqual(without(...gone));
  });

  it.each<[ProductSwitch, ItemAction]>([
    ["copyAgain", "copy"],
    ["save", "save"],
    ["rephrase", "rephrase"],
    ["translate", "translate"],
    ["ocr", "ocr"],
    ["describeImage", "describeImage"],
  ])("the %s switch off hides %s", (sw, gone) => {
    expect(itemActions({ ...everything, switches: { ...ALL_SWITCHES_ON, [sw]: false } })).toEqual(without(gone));
  });

  it.each<[string, Partial<GateInput["item"]>, ItemAction[]]>([
    ["no text", { hasText: false }, ["edit", "rephrase", "translate"]],
    ["no image", { hasImage: false }, ["ocr", "describeImage"]],
    ["no rich content", { hasRichContent: false }, ["copyOriginal"]],
    ["nowhere to move", { canMoveToCollection: false }, ["moveToCollection"]],
  ])("item fact: %s", (_n, facts, gone) => {
    expect(itemActions({ ...everything, item: { ...everything.item, ...facts } })).toEqual(without(...gone));
  });

  it.each<[string, Partial<GateInput>, ItemAction[]]>([
    ["no device AI client", { account: { signedIn: true, deviceItemAi: false } }, ["rephrase", "ocr", "describeImage", "translate"]],
    ["a viewer's copy", { access: { canMutate: false, canMove: true } }, ["edit", "delete"]],
    ["an immovable copy", { access: { canMutate: true, canMove: false } }, ["moveToCollection"]],
  ])("%s", (_n, change, gone) => {
    expect(itemActions({ ...everything, ...change })).toEqual(without(...gone));
  });

  it.each([
    ["missing consent disables the AI rows and offers consent", false, true, false],
    ["granted consent enables them with the transient note", true, false, true],
  ])("%s", (_n, consent, offer, note) => {
    const model = menuModel(FULL, consent);
    expect(model.entries.filter((e) => e.disabled).map((e) => e.action)).toEqual(consent ? [] : ["rephrase", "ocr", "describeImage", "translate"]);
    expect(model.offerConsent).toBe(offer);
    expect(model.showTransientNote).toBe(note);
  });

  it("a menu without AI rows offers neither consent nor the note", () => {
    expect(menuModel(["copy", "save"], false)).toMatchObject({ offerConsent: false, showTransientNote: false });
  });
});

describe("the language picker", () => {
  const entries = languageEntries("en");
  const names = (q: string) => filterLanguages(entries, q, "en").map((e) => e.code);

  it("lists 72 languages, each with a two-symbol flag, sorted by name", () => {
    expect(entries).toHaveLength(72);
    expect(new Set(entries.map((e) => e.code))).toEqual(new Set(LANGUAGE_CODES));
    for (const e of entries) expect([...e.flag]).toHaveLength(2);
    const sorted = [...entries].sort((a, b) => new Intl.Collator("en").compare(a.name, b.name));
    expect(entries).toEqual(sorted);
  });

  it.each([
    ["\"fr\" finds French by code and Afrikaans by name", "fr", ["fr", "af"]],
    ["a name matches in any case", "FRENCH", ["fr"]],
    ["a short text matches by code and by name", "sw", ["sw", "sv"]],
    ["an unknown code finds nothing", "zz", []],
  ])("%s", (_n, query, codes) => {
    expect(new Set(names(query))).toEqual(new Set(codes));
  });

  it("a code finds its language where the name does not contain it", () => {
    expect(entries.find((e) => e.code === "de")!.name.toLowerCase()).not.toContain("de");
    expect(names("de")).toContain("de");
  });
});
