// @vitest-environment jsdom
import { beforeEach, expect, it } from "vitest";

import { FakeShell } from "./fake";
import { installDragRegion } from "./drag";

let fake: FakeShell;
beforeEach(() => {
  fake = new FakeShell();
  fake.install();
  fake.handlers.set("plugin:window|start_dragging", () => ({ json: null }));
  document.body.innerHTML = `
    <header id="bar" data-tandrill-drag-region>
      <span id="title">Tandrill</span>
      <button id="close"><svg id="icon"></svg></button>
      <input id="search" />
    </header>
    <div id="outside"></div>`;
});

it.each([
  ["the region itself", "bar", 0, true],
  ["plain text inside it", "title", 0, true],
  ["a button inside it", "close", 0, false],
  ["an icon inside that button", "icon", 0, false],
  ["an input inside it", "search", 0, false],
  ["the secondary button", "bar", 2, false],
  ["outside the region", "outside", 0, false],
])("a press on %s starts a drag: %s", async (_what, id, button, drags) => {
  const remove = installDragRegion(window);
  document.getElementById(id)!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button }));
  await new Promise((ok) => setTimeout(ok, 0));
  expect(fake.calls.map((c) => c.cmd)).toEqual(drags ? ["plugin:window|start_dragging"] : []);
  remove();
});
