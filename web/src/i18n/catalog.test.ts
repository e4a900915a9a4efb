import { describe, expect, it } from "vitest";
import { defineCatalog } from "./catalog";
import { uikitCatalog } from "./uikit";
import { uiCatalog } from "./ui";

describe("catalogs", () => {
  const t = uikitCatalog.translator({ locale: "en" });

  it.each([
    ["filters.hiddenCount", { count: 1 }, "1 more filter hidden"],
    ["filters.hiddenCount", { count: 3 }, "3 more filters hidden"],
    ["itemCount", { count: 1200, capped: true }, "1,200+"],
    ["itemCount", { count: 1200, capped: false }, "1,200"],
    ["appTitleBar.enterpriseAccount", { name: "Acme" }, "Enterprise account: Acme"],
    ["filters.nothing", undefined, "filters.nothing"],
    ["filters", undefined, "filters"],
    ["filters.hiddenCount.deeper", undefined, "filters.hiddenCount.deeper"],
  ])("%s %j → %s", (key, values, text) => {
    expect(t(key, values)).toBe(text);
  });

  it("a locale without overrides formats the English defaults by English rules", () => {
    expect(uikitCatalog.translator({ locale: "de" })("itemCount", { count: 1200, capped: true })).toBe("1,200+");
  });

  it("an override wins in its locale, a missing one falls back to English", () => {
    const c = defineCatalog("demo", { a: "A {n, number}", b: "B" });
    const de = c.translator({ locale: "de", messages: { demo: { a: "A-de {n, number}" } } });
    expect([de("a", { n: 1200 }), de("b")]).toEqual(["A-de 1.200", "B"]);
  });

  it("a locale with no canonical form counts as none", () => {
    expect(uikitCatalog.translator({ locale: "not a locale!" })("itemCount", { count: 1200, capped: false })).toBe("1,200");
  });

  it("without a context gives the English defaults", () => {
    expect(uiCatalog.translator()("dialog.close")).toBe("Close dialog");
  });
});
