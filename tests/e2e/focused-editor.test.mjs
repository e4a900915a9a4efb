// The focused editor in the real program: a card's "Edit in focused editor"
// opens the editor window (a second WebDriver window, 900x680, with the
// focus); the same entry again focuses it, another copy is refused while it
// is open, and closing the window through the window manager ends its
// session, so the next open builds a new window.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { invokeFromPage, newId, startRecordingItemChanges } from "./webdriver.mjs";

const program = process.env.TANDRILL_PROGRAM;
const home = process.env.HOME;

let driver;
const invoke = (cmd, args) => invokeFromPage(driver, cmd, args);

async function until(what, check, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise((ok) => setTimeout(ok, 50));
  }
}

const sh = (cmd, args) => {
  try {
    return execFileSync(cmd, args, { encoding: "utf8", timeout: 5000 });
  } catch {
    return "";
  }
};
// The client windows the window manager lists, as decimal ids.
const windows = () =>
  sh("wmctrl", ["-l"])
    .split("\n")
    .filter(Boolean)
    .map((line) => Number.parseInt(line.split(/\s+/)[0], 16));
const geometry = (id) => {
  const info = sh("xwininfo", ["-id", String(id)]);
  const n = (key) => Number(info.match(new RegExp(key + "\\s+(-?\\d+)"))?.[1]);
  return { width: n("Width:"), height: n("Height:"), viewable: info.includes("IsViewable") };
};
const focused = () => Number.parseInt(sh("xdotool", ["getwindowfocus"]).trim(), 10);
const handles = () => driver.request("GET", `/session/${driver.session}/window/handles`);

before(async () => {
  driver = await startRecordingItemChanges(program, path.join(home, "editor-data"));
  // Entry "local", its shortcut set-up skipped and no stored shortcut: the
  // history window stays shown.
  await driver.run(`
    localStorage.setItem("tandrill.entry", JSON.stringify("local"));
    localStorage.removeItem("shortcut");
    localStorage.setItem("tandrill.shortcutSetupSkipped", "true");
    localStorage.removeItem("tandrill.desktopOnboarding");
    history.replaceState(null, "", "#/");
    window.beforeReload = true;
    setTimeout(() => location.reload(), 0);`);
  await until("the history window", () =>
    driver.run(`return !window.beforeReload && !!document.querySelector('[data-route="history"]');`).catch(() => false),
  );
  await invoke("plugin:window|show", {});
});
after(async () => {
  if (driver) await driver.stop();
});

async function create(text) {
  const id = newId();
  await invoke("items_create", { item: { id, source: "manual", text } });
  try {
    await until(`the card of ${text}`, () => driver.run(`return !!document.querySelector('article[data-item-id="${id}"]');`));
  } catch (e) {
    process.stderr.write("page: " + (await driver.run("return location.href + ' ' + document.body.innerText.slice(0, 600);")) + "\n");
    throw e;
  }
  return id;
}

async function editFromMenu(id) {
  // The list may re-render its cards after a change; the menu opens on the
  // card that is there.
  await until("the card's menu opened", () =>
    driver.run(
      `const [id] = args;
       const card = document.querySelector('article[data-item-id="' + id + '"]');
       const content = card?.querySelector(".card-content");
       if (!content) return false;
       const box = card.getBoundingClientRect();
       content.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: box.left + 20, clientY: box.top + 20 }));
       return true;`,
      id,
    ),
  );
  await until("the menu entry", () => driver.run(`return !!document.querySelector('[role="menu"] [data-action="editInFocusedEditor"]');`));
  await driver.run(`document.querySelector('[role="menu"] [data-action="editInFocusedEditor"]').click();`);
}

test("a card opens the editor window; it is focused again, others wait, and closing it ends the session", async () => {
  const plan = await create("Plan\n\n- one\n- two");
  const other = await create("another copy");
  const before = new Set(windows());

  await editFromMenu(plan);
  const editor = await until("the editor window", () => windows().find((id) => !before.has(id)));
  await until("a 900x680 client area", () => {
    const g = geometry(editor);
    return g.viewable && g.width === 900 && g.height === 680;
  });
  await until("the editor holding the focus", () => focused() === editor);
  assert.equal((await handles()).length, 2, "a second WebDriver window");

  // The same copy again: the editor is focused, no second window is built.
  sh("xdotool", ["windowactivate", String([...before][0])]);
  await editFromMenu(plan);
  await until("the editor focused again", () => focused() === editor);
  assert.equal(windows().filter((id) => !before.has(id)).length, 1);

  // Another copy while it is open.
  await editFromMenu(other);
  await until("the busy notice", () =>
    driver.run(`return document.body.innerText.includes("Close the current focused editor first.");`),
  );
  assert.equal(windows().filter((id) => !before.has(id)).length, 1);

  // The window manager's close: the window goes, and so does the session.
  sh("wmctrl", ["-i", "-c", String(editor)]);
  await until("the editor window gone", () => !windows().includes(editor));
  await until("one WebDriver window", async () => (await handles()).length === 1);
  await invoke("open_focused_editor", { target: { kind: "edit", itemId: other } });
  const reopened = await until("a new editor window", () => windows().find((id) => !before.has(id)));
  assert.notEqual(reopened, editor);
  await until("the new editor holding the focus", () => focused() === reopened);

  // Ids the copy rule refuses never reach the store.
  await assert.rejects(invoke("open_focused_editor", { target: { kind: "edit", itemId: "short" } }), /open_focused_editor: .*400.*Invalid copy ID/);
  // A key given twice is refused by the bridge before any reader.
  const twice = await driver.run(`
    const r = await fetch("ipc://localhost/open_focused_editor", {method: "POST", headers: {"Content-Type": "text/plain"},
      body: '{"target":{"kind":"edit","itemId":"a","itemId":"b"}}'});
    return { status: r.status, text: await r.text() };`);
  assert.equal(twice.status, 400);
  assert.match(twice.text, /invalid JSON arguments for command `open_focused_editor`: /);
  assert.ok(fs.existsSync(path.join(home, "editor-data", "tandrill.db")));
});
