import { describe, expect, it } from "vitest";
import { messageKeys } from "./catalog";
import { itemEditorCatalog } from "./item-editor";

describe("the item-editor catalog", () => {
  const t = itemEditorCatalog.translator();

  it("counts words and characters in plural forms", () => {
    expect(t("status.counts", { words: 1, characters: 1 })).toBe("1 word · 1 character");
    expect(t("status.counts", { words: 0, characters: 12 })).toBe("0 words · 12 characters");
    expect(t("format.image", { alt: "a cat" })).toBe("Image: a cat");
  });

  it("holds a text for every error code and notice the page shows", () => {
    const keys = new Set<string>(messageKeys(itemEditorCatalog.defaults));
    for (const code of ["empty", "nul", "tooLarge", "failed", "conflict", "denied", "unavailable", "expired", "invalid", "notFound"])
      expect(keys.has(`error.${code}`), code).toBe(true);
    for (const notice of ["sourceOnly", "tooLarge", "unverified", "dropText"]) expect(keys.has(`notice.${notice}`), notice).toBe(true);
  });
});
