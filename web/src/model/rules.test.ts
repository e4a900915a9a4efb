import { describe, expect, it } from "vitest";
import {
  canEdit,
  canManage,
  checkCollectionName,
  iconOf,
  normalizeEmail,
  normalizeMembers,
  shownColor,
} from "./collections";
import { itemAssetIds } from "./item-assets";
import { isItemId, newId } from "./ids";
import { checkSourceApp, checkSourcePath, observedItemSource } from "./source";

// A PNG data URL whose header claims the given size; only the first 24 bytes matter to the check.
function pngIcon(width: number, height: number, padTo = 0): string {
  const bytes = new Uint8Array(33);
  bytes.set([137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82]);
  const view = new DataView(bytes.buffer);
  view.setUint32(16, width);
  view.setUint32(20, height);
  let b64 = btoa(String.fromCharCode(...bytes));
  while (b64.length < padTo) b64 += "AAAA";
  return "data:image/png;base64," + b64;
}

describe("checkSourcePath", () => {
  const node = { kind: "app", id: "org.example.editor", name: "Editor" };
  it.each<[string, unknown, boolean]>([
    ["one node", [node], true],
    ["sixteen nodes", Array.from({ length: 16 }, () => node), true],
    ["seventeen nodes", Array.from({ length: 17 }, () => node), false],
    ["no nodes", [], false],
    ["not a list", node, false],
    ["a kind with a capital", [{ ...node, kind: "App" }], false],
    ["a kind starting with a digit", [{ ...node, kind: "1app" }], false],
    ["a kind of 64 characters", [{ ...node, kind: "a".repeat(64) }], true],
    ["a kind of 65 characters", [{ ...node, kind: "a".repeat(65) }], false],
    ["an unknown key", [{ ...node, url: "x" }], false],
    ["neither id nor name", [{ kind: "app" }], false],
    ["a blank name", [{ kind: "app", name: "   " }], false],
    ["a null id", [{ kind: "app", id: null, name: "x" }], false],
    ["a name with a line separator", [{ kind: "app", name: "a\u2028b" }], false],
    ["a name of 256 characters", [{ kind: "app", name: "n".repeat(256) }], true],
    ["a name of 257 characters", [{ kind: "app", name: "n".repeat(257) }], false],
    ["an icon 64 pixels wide", [{ ...node, icon: pngIcon(64, 16) }], true],
    ["an icon 65 pixels wide", [{ ...node, icon: pngIcon(65, 16) }], false],
    ["an icon 0 pixels high", [{ ...node, icon: pngIcon(16, 0) }], false],
    ["an icon over 16,384 characters", [{ ...node, icon: pngIcon(16, 16, 16_400) }], false],
    ["an icon that is a JPEG", [{ ...node, icon: "data:image/jpeg;base64,/9j/4AAQ" }], false],
    ["a total of 4,096", Array.from({ length: 16 }, () => ({ kind: "a", id: "i".repeat(255) })), true],
    ["a total over 4,096", Array.from({ length: 16 }, () => ({ kind: "ab", id: "i".repeat(255) })), false],
  ])("%s → %s", (_name, path, ok) => {
    expect(checkSourcePath(path).ok).toBe(ok);
  });

  it("keeps the trimmed texts and only the fields given", () => {
    expect(checkSourcePath([{ kind: "website", name: "  Docs  " }])).toEqual({ ok: true, path: [{ kind: "website", name: "Docs" }] });
    expect(checkSourcePath([{ kind: "x" }])).toEqual({ ok: false, error: "Invalid source path" });
  });

  it("derives an observed source from a valid application only", () => {
    expect(observedItemSource({ id: " org.example ", name: "Example" })).toEqual({
      version: 1,
      basis: "observed",
      path: [{ kind: "app", id: "org.example", name: "Example" }],
    });
    expect(observedItemSource({ id: "x", name: "n".repeat(300) })).toBeNull();
    expect(observedItemSource(null)).toBeNull();
  });
});

describe("checkSourceApp", () => {
  it.each<[string, unknown, boolean]>([
    ["none", null, true],
    ["absent", undefined, true],
    ["a name of 255 characters", { id: "a", name: "n".repeat(255) }, true],
    ["a name of 256 characters", { id: "a", name: "n".repeat(256) }, false],
    ["a name of 254 characters and two blanks, counted before trimming", { id: "a", name: " " + "n".repeat(254) + " " }, false],
    ["a blank name", { id: "a", name: "   " }, false],
    ["a control character", { id: "a\u0001", name: "x" }, false],
    ["a number id", { id: 5, name: "x" }, false],
    ["a PNG icon", { id: "a", name: "x", iconPng: pngIcon(128, 128) }, true],
    ["an icon with bad base64", { id: "a", name: "x", iconPng: "data:image/png;base64,iVBORw0KGgo*" }, false],
    ["an icon of another type", { id: "a", name: "x", iconPng: "data:image/gif;base64,R0lG" }, false],
    ["an icon over 49,152 characters", { id: "a", name: "x", iconPng: pngIcon(1, 1, 49_200) }, false],
    ["a list", [], false],
  ])("%s → %s", (_name, value, ok) => {
    expect(checkSourceApp(value).ok).toBe(ok);
  });

  it("gives the trimmed id and name and the icon or null", () => {
    expect(checkSourceApp({ id: " a ", name: " B " })).toEqual({ ok: true, sourceApp: { id: "a", name: "B", iconPng: null } });
  });
});

describe("e-mail and members", () => {
  it.each<[string, string | null]>([
    ["  Ada@Example.COM ", "ada@example.com"],
    ["first.last+tag@sub.example.org", "first.last+tag@sub.example.org"],
    ["a@b", "a@b"],
    [".ada@example.com", null],
    ["ada.@example.com", null],
    ["a..b@example.com", null],
    ["ada@-example.com", null],
    ["ada@example-.com", null],
    ["ada@exa_mple.com", null],
    ["ada@example..com", null],
    ["ada example@x.com", null],
    ["no-at-sign", null],
    ["a".repeat(65) + "@example.com", null],
    ["a".repeat(64) + "@example.com", "a".repeat(64) + "@example.com"],
    ["a@" + "b".repeat(64) + ".com", null],
    ["a@" + Array.from({ length: 4 }, () => "b".repeat(62)).join(".") + ".com", null],
  ])("%j → %j", (text, expected) => {
    expect(normalizeEmail(text)).toBe(expected);
  });

  it.each<[string, unknown, string | null | undefined, unknown]>([
    ["normalises each member", [{ email: " Bo@X.io ", role: "viewer" }], "owner@x.io", [{ email: "bo@x.io", role: "viewer" }]],
    ["refuses the owner listed", [{ email: "OWNER@x.io", role: "editor" }], "owner@x.io", null],
    ["refuses a repeat by case", [{ email: "bo@x.io", role: "editor" }, { email: "BO@x.io", role: "viewer" }], null, null],
    ["refuses role Editor", [{ email: "bo@x.io", role: "Editor" }], null, null],
    ["refuses role owner", [{ email: "bo@x.io", role: "owner" }], null, null],
    ["refuses an owner address that does not normalise", [], "not an address", null],
    ["refuses a member that is not an object", ["bo@x.io"], null, null],
    ["takes an empty list", [], undefined, []],
  ])("%s", (_name, members, owner, expected) => {
    expect(normalizeMembers(members, owner)).toEqual(expected);
  });
});

describe("collection rules", () => {
  it.each<[string, object, boolean, boolean]>([
    ["owner", { role: "owner" }, true, true],
    ["editor", { role: "editor" }, false, true],
    ["viewer", { role: "viewer" }, false, false],
    ["owner without the right to manage", { role: "owner", canManage: false }, false, true],
    ["editor with the right to manage", { role: "editor", canManage: true }, true, true],
  ])("%s", (_name, c, manage, edit) => {
    expect(canManage(c)).toBe(manage);
    expect(canEdit(c)).toBe(edit);
  });

  it("names, colours and icons", () => {
    expect(checkCollectionName("  Work  ")).toBe("Work");
    expect(checkCollectionName("   ")).toBeNull();
    expect(checkCollectionName("n".repeat(100))).toBe("n".repeat(100));
    expect(checkCollectionName("n".repeat(101))).toBeNull();
    expect(shownColor({ id: "default", color: "red" })).toBe("blue");
    expect(shownColor({ id: "c", color: "teal" })).toBe("teal");
    expect(shownColor({ id: "c", color: null })).toBe("violet");
    expect(shownColor({ id: "c", color: "mauve" })).toBe("violet");
    expect(iconOf({ icon: "star" })).toBe("star");
    expect(iconOf({ icon: null })).toBe("folder");
  });
});

describe("ids and asset ids", () => {
  it("makes ids of 21 symbols of the URL-safe alphabet, different each time", () => {
    const a = newId();
    const b = newId();
    expect(isItemId(a)).toBe(true);
    expect(a).not.toBe(b);
    expect(isItemId("x".repeat(20))).toBe(false);
    expect(isItemId("x".repeat(20) + "!")).toBe(false);
  });

  it("lists a rich copy's preview images, else the image's local asset", () => {
    const richContent = {
      version: 1 as const,
      assets: [
        { id: "p1", kind: "preview" as const, contentType: "image/png", byteLength: 1 },
        { id: "n1", kind: "native" as const, contentType: "text/rtf", byteLength: 1 },
      ],
      items: [{ formats: [], images: ["p1", "n1", "p1"] }],
    };
    expect(itemAssetIds({ richContent, image: "asset:ignored" })).toEqual(["p1"]);
    expect(itemAssetIds({ image: "asset:abc" })).toEqual(["abc"]);
    expect(itemAssetIds({ image: "https://example.com/x.png" })).toEqual([]);
    expect(itemAssetIds({ image: "asset:../x" })).toEqual([]);
  });
});
