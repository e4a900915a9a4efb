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
// The windows listed before any editor opened: main's.
let mainWindows;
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
  await until("the main window listed", () => windows().length > 0);
  mainWindows = new Set(windows());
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

// WebDriver runs scripts in the window it is switched to: the editor's
// handle is the one main's is not.
async function inEditor(body, ...args) {
  const all = await handles();
  const main = await driver.request("GET", `/session/${driver.session}/window`);
  const editor = all.find((h) => h !== main);
  if (!editor) return undefined;
  await driver.request("POST", `/session/${driver.session}/window`, { handle: editor });
  try {
    return await driver.run(body, ...args);
  } finally {
    await driver.request("POST", `/session/${driver.session}/window`, { handle: main });
  }
}

async function closeAnyEditor(known) {
  for (const id of windows().filter((w) => !known.has(w))) sh("wmctrl", ["-i", "-c", String(id)]);
  await until("no editor window", () => windows().every((w) => known.has(w)));
}

async function openForTyping(id, known) {
  await editFromMenu(id);
  const editor = await until("the editor window", () => windows().find((w) => !known.has(w)));
  await until("the editor holding the focus", () => focused() === editor);
  await until("the editor's text", () => inEditor(`return !!document.querySelector(".ProseMirror li");`).catch(() => false));
  return editor;
}

// Puts the caret at the end of the editor's last text block.
const caretAtEnd = () =>
  inEditor(`const editable = document.querySelector(".ProseMirror");
    editable.focus();
    const blocks = editable.querySelectorAll("p, h1, h2, li");
    const range = document.createRange();
    range.selectNodeContents(blocks[blocks.length - 1]);
    range.collapse(false);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    await new Promise((ok) => setTimeout(ok, 50));`);

// The page reloaded after the recorder was installed: listen again.
const recordItemChanges = () =>
  driver.run(`
    window.seq = [];
    const handler = window.__TANDRILL_SHELL__.callbacks.register((e) => window.seq.push({ event: e.payload }));
    const r = await fetch("ipc://localhost/" + encodeURIComponent("plugin:event|listen"), {method: "POST",
      body: JSON.stringify({event: "items_changed", handler})});
    if (!r.ok) throw new Error("listen: " + await r.text());`);

const itemChanges = () => driver.run(`return window.seq.filter((e) => e.event).map((e) => e.event);`);
// The copy's row in the store file, read beside the running program.
const storedRow = (id) =>
  sh("sqlite3", ["-readonly", "-json", path.join(home, "editor-data", "tandrill.db"), `SELECT text, rev FROM items WHERE id = '${id}';`]);
const stored = (id) => JSON.parse(storedRow(id) || "[{}]")[0];

test("typing in the editor and Ctrl+S save the copy, close the window and announce the change", async () => {
  const known = mainWindows;
  await closeAnyEditor(known);
  const plan = await create("Plan\n\n- one\n- two");
  const { rev } = stored(plan);
  await recordItemChanges();
  const editor = await openForTyping(plan, known);
  await caretAtEnd();
  sh("xdotool", ["type", "--delay", "20", " three"]);
  await until("the typed text", () => inEditor(`return document.querySelector(".ProseMirror")?.innerText.includes("two three") ?? false;`));
  await until("the change marked", () => inEditor(`return document.body.innerText.includes("Unsaved changes");`));
  sh("xdotool", ["key", "ctrl+s"]);
  await until("the editor window gone", () => !windows().includes(editor));
  await until("the upsert", async () =>
    (await itemChanges()).some((e) => e.kind === "upsert" && e.itemIds.length === 1 && e.itemIds[0] === plan),
  );
  await until("the card's new text", () =>
    driver.run(`return document.querySelector('article[data-item-id="${plan}"]')?.innerText.includes("two three") ?? false;`),
  );
  assert.equal((await invoke("items_get_item", { itemId: plan })).text, "Plan\n\n- one\n- two three");
  const row = stored(plan);
  assert.equal(row.text, "Plan\n\n- one\n- two three");
  assert.ok(rev && row.rev > rev, `a newer revision than ${rev}: ${row.rev}`);
});

test("a close request with a change asks first; Keep editing keeps it, Discard changes closes and saves nothing", async () => {
  const known = mainWindows;
  await closeAnyEditor(known);
  const id = await create("Draft\n\n- alpha");
  await recordItemChanges();
  const editor = await openForTyping(id, known);
  await caretAtEnd();
  sh("xdotool", ["type", "--delay", "20", " beta"]);
  await until("the typed text", () => inEditor(`return document.querySelector(".ProseMirror")?.innerText.includes("alpha beta") ?? false;`));
  await until("the change marked", () => inEditor(`return document.body.innerText.includes("Unsaved changes");`));
  sh("wmctrl", ["-i", "-c", String(editor)]);
  await until("the discard question", () => inEditor(`return document.body.innerText.includes("Discard unsaved changes?");`));
  assert.ok(geometry(editor).viewable, "the window stays mapped");
  await inEditor(`[...document.querySelectorAll("button")].find((b) => b.textContent === "Keep editing").click();`);
  await until("the change kept", () => inEditor(`return document.querySelector(".ProseMirror")?.innerText.includes("alpha beta") ?? false;`)).catch(async (e) => {
    process.stderr.write("editor: " + (await inEditor(`return document.body.innerText;`)) + "\n");
    throw e;
  });
  sh("wmctrl", ["-i", "-c", String(editor)]);
  await until("the discard question again", () => inEditor(`return document.body.innerText.includes("Discard unsaved changes?");`));
  // The window may go away before the script's result comes back, which
  // WebDriver reports as an unparsable result; the window's going is checked next.
  await inEditor(`[...document.querySelectorAll("button")].find((b) => b.textContent === "Discard changes").click();`).catch(
    (e) => assert.match(String(e), /Could not parse script result|no such window/),
  );
  await until("the editor window gone", () => !windows().includes(editor));
  assert.deepEqual(await itemChanges(), []);
  assert.equal((await invoke("items_get_item", { itemId: id })).text, "Draft\n\n- alpha");
});

// Clicks a button of the editor's page by its text, through WebDriver's own
// input, so the page sees a user's click.
async function clickInEditor(text) {
  const all = await handles();
  const main = await driver.request("GET", `/session/${driver.session}/window`);
  const editor = all.find((h) => h !== main);
  await driver.request("POST", `/session/${driver.session}/window`, { handle: editor });
  try {
    const found = await driver.request("POST", `/session/${driver.session}/element`, {
      using: "xpath",
      value: `//button[normalize-space()='${text}']`,
    });
    await driver.request("POST", `/session/${driver.session}/element/${Object.values(found)[0]}/click`, {});
  } finally {
    await driver.request("POST", `/session/${driver.session}/window`, { handle: main });
  }
}

// Main's listener for both events the editor's save sends it, in the order seen.
const recordEditorEvents = () =>
  driver.run(`
    window.seq = [];
    for (const event of ["items_changed", "focused_editor_created"]) {
      const handler = window.__TANDRILL_SHELL__.callbacks.register((e) => window.seq.push({ name: event, payload: e.payload }));
      const r = await fetch("ipc://localhost/" + encodeURIComponent("plugin:event|listen"), {method: "POST",
        body: JSON.stringify({event, handler})});
      if (!r.ok) throw new Error("listen: " + await r.text());
    }`);

test("New item in focused editor: typed text and Ctrl+S make a manual copy and announce it to main", async () => {
  const known = mainWindows;
  await closeAnyEditor(known);
  await recordEditorEvents();
  // The title bar's button for a new copy in the focused editor.
  await until("the title bar's editor button", () =>
    driver.run(`const b = document.querySelector('header [aria-label="Focused editor"]'); b?.click(); return !!b;`),
  );
  const editor = await until("the editor window", () => windows().find((w) => !known.has(w)));
  await until("the editor holding the focus", () => focused() === editor);
  await until("the empty text with the focus", () =>
    inEditor(`return document.activeElement?.closest(".ProseMirror") !== null && document.body.innerText.includes("New item");`).catch(() => false),
  );
  sh("xdotool", ["type", "--delay", "20", "Hello"]);
  await until("the typed text", () => inEditor(`return document.querySelector(".ProseMirror")?.innerText.trim() === "Hello";`));
  sh("xdotool", ["key", "ctrl+s"]);
  await until("the editor window gone", () => !windows().includes(editor));
  const events = await until("the creation announced", async () => {
    const seq = await driver.run(`return window.seq;`);
    return seq.some((e) => e.name === "focused_editor_created") ? seq : null;
  });
  const id = events.find((e) => e.name === "focused_editor_created").payload;
  assert.match(id, /^[A-Za-z0-9_-]{21}$/);
  assert.deepEqual(
    events.filter((e) => e.name === "focused_editor_created" || (e.name === "items_changed" && e.payload.itemIds?.includes(id))),
    [
      { name: "items_changed", payload: { kind: "upsert", itemIds: [id] } },
      { name: "focused_editor_created", payload: id },
    ],
  );
  await until("the new copy on top", () =>
    driver.run(`return document.querySelector("[role=feed] article[data-item-id]")?.getAttribute("data-item-id") === args[0];`, id),
  );
  const item = await invoke("items_get_item", { itemId: id });
  assert.equal(item.text, "Hello");
  assert.equal(item.source, "manual");
});

test("a changed store account ends the session: Save shows the expired error, and Copy my draft puts the draft on the clipboard", async () => {
  const known = mainWindows;
  await closeAnyEditor(known);
  const id = await create("Account\n\n- kept");
  const editor = await openForTyping(id, known);
  await caretAtEnd();
  sh("xdotool", ["type", "--delay", "20", " draft"]);
  await until("the typed text", () => inEditor(`return document.querySelector(".ProseMirror")?.innerText.includes("kept draft") ?? false;`));
  // Another account is bound to the store after the editor opened.
  execFileSync("sqlite3", [
    path.join(home, "editor-data", "tandrill.db"),
    "PRAGMA busy_timeout = 5000; INSERT OR REPLACE INTO sync_state(key, value) VALUES ('boundUserId', 'someone-else');",
  ]);
  sh("xdotool", ["key", "ctrl+s"]);
  await until("the expired error", () =>
    inEditor(`return document.body.innerText.includes("This editor session has ended. Copy your text, then open the editor again.");`),
  );
  assert.ok(windows().includes(editor), "the window stays");
  await clickInEditor("Copy my draft");
  await until("Draft copied", () => inEditor(`return document.body.innerText.includes("Draft copied");`));
  await until("the draft on the clipboard", () => sh("xclip", ["-o", "-selection", "clipboard"]) === "Account\n\n- kept draft");
  assert.equal((await invoke("items_get_item", { itemId: id })).text, "Account\n\n- kept");
});
