// Automatic paste in the real program: a card picked in the history window
// lands in the application that had the focus before the shortcut brought
// the window up. On X11 the targets are the GTK text field of the test tree
// (TANDRILL_TEXT_FIELD), which reports its text and the key events it
// receives, and xterm running `cat`, which pastes the primary selection.
// Then the program runs again as in a Wayland session (XDG_SESSION_TYPE, no
// WAYLAND_DISPLAY; GTK stays on this X display), where the keys go through
// the RemoteDesktop portal: the fake portal on the session bus grants or
// declines, and records the key calls. The granted permission is kept in the
// session's unlocked gnome-keyring (tests/support/keyring), so it outlives a
// restart of the program.
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { startCapturingProgram, stopOwners, until, xclip } from "./clipboard.mjs";
import { png } from "./images.mjs";
import { alive, Driver, invokeFromPage, programProcesses } from "./webdriver.mjs";

const program = process.env.TANDRILL_PROGRAM;
const textField = process.env.TANDRILL_TEXT_FIELD;
const support = process.env.TANDRILL_SUPPORT;
const home = process.env.HOME;
const copyText = "pasted by the pick";
// What the keyring holds for the paste permission, or null.
const storedPermission = () => {
  const r = spawnSync("secret-tool", ["lookup", "service", "app.tandrill.desktop", "username", "paste_permission"], {
    encoding: "utf8",
  });
  return r.status === 0 ? r.stdout : null;
};
// The text of the program's log files (its data folder's "logs").
const logText = () => {
  const dir = path.join(process.env.XDG_DATA_HOME ?? path.join(home, ".local", "share"), "app.tandrill.desktop", "logs");
  if (!fs.existsSync(dir)) return "";
  return fs.readdirSync(dir).map((f) => fs.readFileSync(path.join(dir, f), "utf8")).join("");
};

const sh = (cmd, ...args) => execFileSync(cmd, args, { encoding: "utf8" });
const read = (file) => {
  try {
    return fs.readFileSync(file, "utf8");
  } catch {
    return null;
  }
};

const windowId = (title) => Number(sh("xdotool", "search", "--sync", "--name", `^${title}$`).trim().split("\n")[0]);
const activeWindow = () => {
  const r = spawnSync("xdotool", ["getactivewindow"], { encoding: "utf8" });
  return r.status === 0 ? Number(r.stdout.trim()) : 0;
};
const mainShown = () => {
  const r = spawnSync("xwininfo", ["-name", "Tandrill"], { encoding: "utf8" });
  return r.status === 0 && r.stdout.includes("Map State: IsViewable");
};
const selection = (name) => {
  const r = spawnSync("xclip", ["-o", "-selection", name], { encoding: "utf8", timeout: 5000 });
  return r.status === 0 ? r.stdout : null;
};

// The other processes this file starts, ended in `after`.
const children = new Set();
const started = (child) => {
  children.add(child);
  child.on("exit", () => children.delete(child));
  return child;
};

// A fresh text field: an empty entry with the focus.
async function openField(name) {
  const output = path.join(home, name);
  const child = started(spawn(textField, [output], { stdio: "inherit" }));
  await until("the text field to map", () => fs.existsSync(output + ".ready"));
  const id = windowId("tandrill text field");
  return {
    id,
    text: () => read(output),
    keys: () => (read(output + ".keys") ?? "").split("\n").filter(Boolean),
    // The field has seen every key event sent to it while it had the focus.
    focusLeft: () => until("the text field to lose the focus", () => read(output + ".focus") === "out\n"),
    focused: () => until("the text field to have the focus", () => read(output + ".focus") === "in\n"),
    close: async () => {
      child.kill();
      await until("the text field to go", () => child.exitCode !== null || child.signalCode !== null);
    },
  };
}

// xterm running `cat > FILE`; its log holds what the terminal echoed.
async function openTerminal() {
  const file = path.join(home, "terminal-input");
  const log = path.join(home, "terminal-log");
  const child = started(
    spawn("xterm", ["-T", "tandrill terminal", "-l", "-lf", log, "-e", "sh", "-c", `cat > '${file}'`], { stdio: "ignore" }),
  );
  await until("cat to start in the terminal", () => fs.existsSync(file));
  return {
    id: windowId("tandrill terminal"),
    input: () => read(file),
    echoed: () => read(log) ?? "",
    close: async () => {
      child.kill();
      await until("the terminal to go", () => child.exitCode !== null || child.signalCode !== null);
    },
  };
}

const activate = async (id) => {
  sh("xdotool", "windowactivate", String(id));
  await until("the window to be active", () => activeWindow() === id);
};

let driver;
const invoke = (cmd, args) => invokeFromPage(driver, cmd, args);
let textCopy;
let imageCopy;

// Sets the clipboard and the primary selection to "other", so that what is
// pasted afterwards can only be the pick's.
async function setOther() {
  const other = path.join(home, "other");
  fs.writeFileSync(other, "other");
  xclip("text/plain", other);
  started(spawn("xclip", ["-selection", "primary", "-i", other], { stdio: "ignore" }));
  await until("both selections to hold other", () => selection("clipboard") === "other" && selection("primary") === "other");
}

// Summons "main" with the registered shortcut from the window `target`, then
// sets both selections to "other".
async function summonFrom(target) {
  await activate(target);
  assert.equal(mainShown(), false, "main is hidden before the shortcut");
  sh("xdotool", "key", "ctrl+shift+v");
  await until("main to map", () => mainShown());
  const main = windowId("Tandrill");
  await until("main to be active", () => activeWindow() === main);
  await setOther();
}

// Picks the card of `copy` as the user does, with a click.
async function pick(copy) {
  await until("the card in the feed", () =>
    driver.run(`const [id] = args; return !!document.querySelector('[role="feed"] article[data-item-id="' + id + '"]:not([data-pending])');`, copy.id),
  );
  await driver.run(
    `const [id] = args;
     document.querySelector('[role="feed"] article[data-item-id="' + id + '"] .card-content').click();`,
    copy.id,
  );
}

// After a paste: "main" is gone and the target has the focus again.
async function backIn(target) {
  await until("main to be unmapped", () => !mainShown());
  await until("the target to be active again", () => activeWindow() === target);
}

// A call on the fake portal's control object, with string arguments; its
// answer as JSON.
const control = (method, ...args) => {
  const script = `
import dbus, json, sys
bus = dbus.SessionBus()
fake = dbus.Interface(bus.get_object("app.tandrill.test.FakePortal", "/app/tandrill/test/FakePortal"),
                      "app.tandrill.test.FakePortal")
print(json.dumps(getattr(fake, sys.argv[1])(*sys.argv[2:])))`;
  const r = spawnSync("/usr/bin/python3", ["-c", script, method, ...args], { encoding: "utf8" });
  assert.equal(r.status, 0, `${method}: ${r.stderr}`);
  return JSON.parse(r.stdout);
};
const calls = (method) => JSON.parse(control("Calls")).filter((c) => c.method === method);

// A command from the page: its status and its reply's text, unparsed.
const raw = (cmd, args) =>
  driver.run(
    `const [cmd, a] = args;
     const r = await fetch("ipc://localhost/" + encodeURIComponent(cmd), {method: "POST", body: JSON.stringify(a),
       headers: {"Content-Type": "text/plain"}});
     return { status: r.status, text: await r.text() };`,
    cmd,
    args,
  );
const access = (paste) =>
  `{"loginItem":"not-applicable","pasteAccess":"${paste}","screenRecordingAccess":"not-applicable","assignedShortcut":null}`;

// The replies to the page's own select_clipboard_item, in order.
const watchPicks = () =>
  driver.run(`
    window.picks = [];
    const send = window.fetch;
    window.fetch = async (...a) => {
      const r = await send(...a);
      if (String(a[0]).endsWith("/select_clipboard_item")) window.picks.push({ status: r.status, value: JSON.parse(await r.clone().text()) });
      return r;
    };`);
const picked = () => until("the pick's reply", () => driver.run("return window.picks.length ? window.picks.shift() : null;"));

before(async () => {
  assert.ok(program, "TANDRILL_PROGRAM names the program");
  assert.ok(textField, "TANDRILL_TEXT_FIELD names the text field");
  assert.ok(support && fs.existsSync(path.join(support, "fake-portal.py")), "the fake portal is in the test tree");
  driver = await startCapturingProgram("paste-data", { show: false });
  // The two copies to pick, captured as another client's copies.
  const textFile = path.join(home, "copy-text");
  fs.writeFileSync(textFile, copyText);
  xclip("text/plain", textFile);
  const imageFile = path.join(home, "copy-image.png");
  fs.writeFileSync(imageFile, png(24, 16));
  textCopy = await until("the text copy", async () =>
    (await invoke("items_get_page", { request: {}, filter: {} })).items.find((i) => i.text === copyText),
  );
  xclip("image/png", imageFile);
  imageCopy = await until("the image copy", async () =>
    (await invoke("items_get_page", { request: {}, filter: {} })).items.find((i) => !!i.image && !i.text),
  );
  await invoke("set_clipboard_integration_enabled", { enabled: false });
  assert.equal(await invoke("register_shortcut", { shortcut: "CONTROL+SHIFT+V" }), null);
  if (mainShown()) await invoke("hide_window", {});
  await until("main to be hidden", () => !mainShown());
});
after(async () => {
  stopOwners();
  await driver?.stop();
  for (const c of children) c.kill();
});

test("X11: a picked text lands in the GTK text field through Shift+Insert", async () => {
  const field = await openField("field-text");
  await field.focused();
  await summonFrom(field.id);
  await field.focusLeft();
  const before = field.keys().length;
  await pick(textCopy);
  await until("the text in the field", () => field.text() === copyText);
  await until("four key events", () => field.keys().length >= before + 4);
  assert.deepEqual(field.keys().slice(before), ["50d", "118d", "118u", "50u"]);
  await backIn(field.id);
  assert.equal(field.text(), copyText);
  await field.close();
});

test("X11: a picked text reaches xterm through the primary selection", async () => {
  const terminal = await openTerminal();
  await summonFrom(terminal.id);
  await pick(textCopy);
  await until("the terminal to echo the pasted text", () => terminal.echoed().includes(copyText));
  await backIn(terminal.id);
  sh("xdotool", "key", "Return");
  await until("cat to write the line", () => terminal.input() === copyText + "\n");
  await terminal.close();
});

test("X11: a picked image sends Ctrl+V, and the text field stays as it was", async () => {
  const field = await openField("field-image");
  await field.focused();
  await summonFrom(field.id);
  await field.focusLeft();
  const before = field.keys().length;
  await pick(imageCopy);
  await until("four key events", () => field.keys().length >= before + 4);
  assert.deepEqual(field.keys().slice(before), ["37d", "55d", "55u", "37u"]);
  await backIn(field.id);
  assert.equal(field.text(), "");
  await field.close();
});

test("X11: with paste-on-select off, the pick neither hides main nor pastes", async () => {
  const field = await openField("field-off");
  await field.focused();
  assert.equal(await invoke("set_item_select_behavior", { behavior: 0 }), null);
  try {
    await summonFrom(field.id);
    await field.focusLeft();
    const before = field.keys().length;
    // The page hides "main" itself after every pick while a shortcut is
    // stored; the command the card sends is sent alone here, so that what is
    // seen is what paste-on-select decides.
    const reply = await invoke("select_clipboard_item", {
      copiedContent: { text: copyText, image: null, richContent: null, localAssets: {} },
      mode: "text",
    });
    assert.equal(typeof reply, "object");
    await until("the copy on the clipboard", () => selection("clipboard") === copyText);
    assert.equal(mainShown(), true, "main stays shown");
    assert.equal(activeWindow(), windowId("Tandrill"));
    assert.equal(field.text(), "");
    assert.deepEqual(field.keys().slice(before), []);
  } finally {
    assert.equal(await invoke("set_item_select_behavior", { behavior: 1 }), null);
    await invoke("hide_window", {});
    await until("main to be hidden", () => !mainShown());
    await field.close();
  }
});

describe("as a Wayland session", () => {
  // A GNOME desktop, whose RemoteDesktop portal the page's session report
  // counts on for the paste: without it the page only copies.
  const wayland = { XDG_SESSION_TYPE: "wayland", XDG_CURRENT_DESKTOP: "GNOME" };
  const saved = {};
  before(async () => {
    await driver.stop();
    driver = undefined;
    const ready = path.join(home, "portal.ready");
    started(spawn("/usr/bin/python3", [path.join(support, "fake-portal.py"), ready, "--remote-desktop"], { stdio: "inherit" }));
    await until("the fake portal to own its names", () => fs.existsSync(ready));
    for (const [k, v] of Object.entries(wayland)) {
      saved[k] = process.env[k];
      process.env[k] = v;
    }
    // The same history (TANDRILL_DATA_DIR) and page storage as the first run,
    // whose user entered the app.
    driver = await Driver.start();
    await driver.newSession(program, ["--automation"]);
    await driver.run(`
      while (!document.querySelector('[data-route="history"]')) await new Promise((ok) => setTimeout(ok, 20));`);
    await watchPicks();
  });
  after(() => {
    for (const [k, v] of Object.entries(saved)) {
      if (v === undefined) delete process.env[k];
      else process.env[k] = v;
    }
  });

  test("the report needs consent until the desktop grants the paste, then says granted", async () => {
    assert.deepEqual(await raw("get_system_access", {}), { status: 200, text: access("needs-consent") });
    control("Script", "Start", JSON.stringify({ restore_token: "T1" }));
    assert.deepEqual(await raw("request_setup_access", { permission: "autoPaste" }), { status: 200, text: "null" });
    assert.deepEqual(await raw("get_system_access", {}), { status: 200, text: access("granted") });
    assert.equal(storedPermission(), "T1");
  });

  test("after a restart the kept permission is read at first use, and no new ask is made", async () => {
    await driver.stop();
    driver = undefined;
    await until("the first program's processes to end", () => programProcesses(program).filter(alive).length === 0);
    control("ClearCalls");
    driver = await Driver.start();
    await driver.newSession(program, ["--automation"]);
    await driver.run(`
      while (!document.querySelector('[data-route="history"]')) await new Promise((ok) => setTimeout(ok, 20));`);
    await watchPicks();
    // What the new process knows comes from the keyring alone.
    assert.deepEqual(await raw("get_system_access", {}), { status: 200, text: access("granted") });
    assert.deepEqual(calls("Start"), []);
    assert.deepEqual(calls("CreateSession"), []);
  });

  test("a picked card restores the session with the granted token and sends the four key events", async () => {
    // This grant hands out another token, which the next pick sends.
    control("Script", "Start", JSON.stringify({ restore_token: "T2" }));
    control("ClearCalls");
    await setOther();
    assert.equal(await invoke("plugin:window|show", {}), null);
    await pick(textCopy);
    const reply = await picked();
    assert.equal(reply.status, 200, JSON.stringify(reply));
    assert.equal(selection("clipboard"), copyText);
    assert.deepEqual(calls("SelectDevices").map((c) => c.args[1].restore_token), ["T1"]);
    assert.deepEqual(
      calls("NotifyKeyboardKeycode").map((k) => [k.args[2], k.args[3], k.refused]),
      [[42, 1, null], [110, 1, null], [110, 0, null], [42, 0, null]],
    );
  });

  test("a declined Start fails the pick's paste, keeps the copy, and the report needs consent again", async () => {
    control("Script", "Start", JSON.stringify({ code: 1 }));
    control("ClearCalls");
    await setOther();
    assert.equal(await invoke("plugin:window|show", {}), null);
    await pick(textCopy);
    assert.deepEqual(await picked(), {
      status: 400,
      value: "Copied to clipboard, but automatic paste failed: The request was declined. Paste manually in the destination app.",
    });
    assert.deepEqual(calls("SelectDevices").map((c) => c.args[1].restore_token), ["T2"]);
    assert.deepEqual(calls("NotifyKeyboardKeycode"), []);
    assert.equal(selection("clipboard"), copyText, "the copy stays on the clipboard");
    assert.deepEqual(await raw("get_system_access", {}), { status: 200, text: access("needs-consent") });
    // The declined Start took the permission out of the keyring.
    await until("the entry to go", () => storedPermission() === null);
    // As a word of its own: the log's timestamps hold "T1" from 10:00 to 19:59.
    assert.equal(/\bT1\b/.test(logText()), false, "no log line holds the token");
  });
});
