import { afterEach, describe, expect, it, vi } from "vitest";
import { defineCatalog, type Translate } from "./catalog";
import { uikitCatalog, type UikitKey } from "./uikit";
import { uiCatalog } from "./ui";

describe("catalogs", () => {
  const t = uikitCatalog.translator({ locale: "en" });

  it.each([
    ["filters.hiddenCount", { count: 1 }, "1 more filter hidden"],
    ["filters.hiddenCount", { count: 3 }, "3 more filters hidden"],
    ["itemCount", { count: 1200, capped: true }, "1,200+"],
    ["itemCount", { count: 1200, capped: false }, "1,200"],
    ["appTitleBar.enterpriseAccount", { name: "Acme" }, "Enterprise account: Acme"],
  ] as [UikitKey, Record<string, unknown> | undefined, string][])("%s %j → %s", (key, values, text) => {
    expect(t(key, values as never)).toBe(text);
  });

  describe("a key without a text", () => {
    afterEach(() => vi.restoreAllMocks());
    // Such keys fail the type check; a translator widened past it still answers.
    const loose = t as unknown as Translate;
    it.each(["filters.nothing", "filters", "filters.hiddenCount.deeper"])("%s shows itself and is logged", (key) => {
      const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
      expect(loose(key)).toBe(key);
      expect(error.mock.calls).toEqual([["Missing message:", "uikit", key]]);
    });

    it("a found text logs nothing", () => {
      const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
      t("filters.hiddenCount", { count: 2 });
      expect(error).not.toHaveBeenCalled();
    });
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
