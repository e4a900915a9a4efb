// @vitest-environment jsdom
// A hidden page holds still: the attribute the style sheet stops motion under
// follows the page's visibility, and running transitions end on hide while
// other animations are left to the style sheet.
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { PAGE_HIDDEN_ATTRIBUTE, holdMotionWhileHidden } from "./hidden-motion";

let visibility: DocumentVisibilityState = "hidden";
class FakeTransition {
  finish = vi.fn();
}
let running: object[] = [];

beforeEach(() => {
  visibility = "hidden";
  running = [];
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
  Object.defineProperty(document, "getAnimations", { configurable: true, value: () => running });
  (globalThis as { CSSTransition?: unknown }).CSSTransition = FakeTransition;
});

afterEach(() => {
  delete (document as { getAnimations?: unknown }).getAnimations;
  delete (globalThis as { CSSTransition?: unknown }).CSSTransition;
});

const becomes = (state: DocumentVisibilityState) => {
  visibility = state;
  document.dispatchEvent(new Event("visibilitychange"));
};
const marked = () => document.documentElement.hasAttribute(PAGE_HIDDEN_ATTRIBUTE);

it("marks a page that starts hidden, unmarks it when seen and marks it again on hide", () => {
  const stop = holdMotionWhileHidden();
  expect(marked()).toBe(true);
  becomes("visible");
  expect(marked()).toBe(false);
  becomes("hidden");
  expect(marked()).toBe(true);
  stop();
  expect(marked()).toBe(false);
  becomes("hidden");
  expect(marked()).toBe(false);
});

it("ends the running transitions when the page is hidden, and only then", () => {
  visibility = "visible";
  const transition = new FakeTransition();
  const endless = { finish: vi.fn() };
  running = [transition, endless];
  const stop = holdMotionWhileHidden();
  expect(transition.finish).not.toHaveBeenCalled();
  becomes("hidden");
  expect(transition.finish).toHaveBeenCalledTimes(1);
  expect(endless.finish).not.toHaveBeenCalled();
  stop();
});
