// @vitest-environment jsdom
import { renderHook } from "@testing-library/react";
import { expect, it } from "vitest";
import { useClipboardAssets } from "./react";

it("useClipboardAssets fails outside its provider", () => {
  expect(() => renderHook(() => useClipboardAssets())).toThrow("useClipboardAssets must be used inside ClipboardAssetsProvider");
});
