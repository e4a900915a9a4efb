// @vitest-environment jsdom
// The mascot's rise waits for the page to be seen: a hidden page starts no
// animation, and the rise runs once when the page becomes visible.
import { cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { Mascot } from "./mascot";

let visibility: DocumentVisibilityState = "hidden";
const animate = vi.fn(() => ({ cancel: vi.fn() }) as unknown as Animation);

beforeEach(() => {
  visibility = "hidden";
  animate.mockClear();
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
  Object.defineProperty(Element.prototype, "animate", { configurable: true, writable: true, value: animate });
  window.matchMedia = ((query: string) =>
    ({ matches: false, media: query, addEventListener() {}, removeEventListener() {} }) as unknown as MediaQueryList) as typeof window.matchMedia;
});

afterEach(() => {
  cleanup();
  delete (Element.prototype as { animate?: unknown }).animate;
});

const becomes = (state: DocumentVisibilityState) => {
  visibility = state;
  document.dispatchEvent(new Event("visibilitychange"));
};

it("rises once the hidden page is shown, and not again on later shows", () => {
  render(<Mascot scene="empty" />);
  expect(animate).not.toHaveBeenCalled();
  becomes("visible");
  expect(animate).toHaveBeenCalledTimes(1);
  becomes("hidden");
  becomes("visible");
  expect(animate).toHaveBeenCalledTimes(1);
});

it("rises at once on a visible page, and a hidden page's unmounted mascot never rises", () => {
  visibility = "visible";
  render(<Mascot scene="search" />);
  expect(animate).toHaveBeenCalledTimes(1);
  cleanup();
  animate.mockClear();
  visibility = "hidden";
  const { unmount } = render(<Mascot scene="empty" />);
  unmount();
  becomes("visible");
  expect(animate).not.toHaveBeenCalled();
});
