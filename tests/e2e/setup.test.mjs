// First run in the real program, as a user meets it: a fresh HOME with
// nothing seeded opens setup; the user goes on without an account, records
// the shortcut, turns on launch at login, skips AI and collections, and lands
// in the history window. Then the program is quit from the tray and started
// again on the same HOME, where the page's start-up hook alone has to bring
// the native side back: launch at login, capture and attribution, the
// shortcut, the paste behaviour and the version. Last, the window-manager
// guide with the program's own identifiers and a real clipboard write.
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { stopOwners, until, xclip } from "./clipboard.mjs";
import { Tray } from "./tray.mjs";
import { Driver, invokeFromPage } from "./webdriver.mjs";

const program = process.env.TANDRILL_PROGRAM;
const support = process.env.TANDRILL_SUPPORT;
const textField = process.env.TANDRILL_TEXT_FIELD;
const home = process.env.HOME;
// The history lives in the throw-away HOME too, and survives the restart with it.
process.env.TANDRILL_DATA_DIR = path.join(home, "tandrill-data");
const autostart = path.join(home, ".config", "autostart", "Tandrill.desktop");
const marker = `setup marker ${process.pid}`;
// The token storage's line at boot, until the secret store is built.
const bootLine = /^Credential store read failed: (Error: )?Command get_session_token is not built yet$/;

const sh = (cmd, ...args) => execFileSync(cmd, args, { encoding: "utf8" });
const read = (file) => {
  try {
    return fs.readFileSync(file, "utf8");
  } catch {
    return null;
  }
};
const mainShown = () => {
  const r = spawnSync("xwininfo", ["-name", "Tandrill"], { encoding: "utf8" });
  return r.status === 0 && r.stdout.includes("Map State: IsViewable");
};
const clipboardText = () => {
  const r = spawnSync("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8", timeout: 5000 });
  return r.status === 0 ? r.stdout : null;
};
const busName = "app.tandrill.desktop.SingleInstance";
const busOwned = () =>
  spawnSync(
    "gdbus",
    ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", busName],
    { encoding: "utf8" },
  ).stdout.includes("true");

let driver;
let tray;
// After main maps: the page has the focus and has painted two frames in the
// shown window. A click sent before that can be lost (the first click after
// the shortcut mapped main did nothing).
const shownAndPainted = () =>
  until("the shown page to paint", () =>
    page(`
      if (document.visibilityState !== "visible" || !document.hasFocus()) return false;
      for (let i = 0; i < 2; i++) await new Promise((ok) => requestAnimationFrame(ok));
      return true;`),
  );
// Every console.error line of the page, across both runs.
const consoleErrors = [];
const children = new Set();
const started = (child) => {
  children.add(child);
  child.on("exit", () => children.delete(child));
  return child;
};

const invoke = (cmd, args) => invokeFromPage(driver, cmd, args);
const page = (body, ...args) => driver.run(body, ...args);
// The route in the hash; no hash at all is the start page "/" as well.
const hash = async () => (await page("return location.hash;")) || "#/";
const heading = () => page(`return document.getElementById("setup-step-title")?.textContent ?? null;`);
const stored = (key) => page(`return localStorage.getItem(args[0]);`, key);

const buttonXPath = (name) =>
  `//button[@aria-label=${JSON.stringify(name)} or (not(@aria-label) and normalize-space()=${JSON.stringify(name)})]`;

// Clicks as the user does, through WebDriver's input, so the page sees a real
// activation; and only once nothing lies over the element's centre (a notice,
// such as the credential store's at boot, covers the window's foot until it
// times out).
async function clickOn(using, value) {
  await until(`${value} to show uncovered`, () =>
    page(
      `const [using, value] = args;
       const el = using === "xpath"
         ? document.evaluate(value, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue
         : document.querySelector(value);
       if (!el) return false;
       el.scrollIntoView({ block: "nearest" });
       const r = el.getBoundingClientRect();
       const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
       return !!top && el.contains(top);`,
      using,
      value,
    ),
  );
  const found = await driver.request("POST", `/session/${driver.session}/element`, { using, value });
  // The reply holds one entry, the element's reference.
  await driver.request("POST", `/session/${driver.session}/element/${Object.values(found)[0]}/click`, {});
}
const click = (name) => clickOn("xpath", buttonXPath(name));
const clickCss = (css) => clickOn("css selector", css);

// Starts the program under WebDriver and records the page's console.error lines from then on.
async function startProgram() {
  driver = await Driver.start();
  await driver.newSession(program, ["--automation"]);
  await page(`
    window.__errorLines = [];
    const error = console.error;
    console.error = (...a) => { window.__errorLines.push(a.map(String).join(" ")); error(...a); };
    while (!document.querySelector("[data-route]")) await new Promise((ok) => setTimeout(ok, 20));`);
}
const collectConsole = async () => {
  consoleErrors.push(...(await page("const lines = window.__errorLines.splice(0); return lines;")));
};

// The native "shortcut" events the page hears, counted in window.__shortcuts.
const listenForShortcut = () =>
  page(`
    window.__shortcuts = 0;
    const handler = window.__TANDRILL_SHELL__.callbacks.register(() => window.__shortcuts++);
    const r = await fetch("ipc://localhost/" + encodeURIComponent("plugin:event|listen"), {method: "POST",
      body: JSON.stringify({event: "shortcut", handler}), headers: {"Content-Type": "text/plain"}});
    if (!r.ok) throw new Error("listen: " + await r.text());`);

async function openField(name) {
  const output = path.join(home, name);
  const child = started(spawn(textField, [output], { stdio: "inherit" }));
  await until("the text field to map", () => fs.existsSync(output + ".ready"));
  await until("the text field to have the focus", () => read(output + ".focus") === "in\n");
  return {
    text: () => read(output),
    focusLeft: () => until("the text field to lose the focus", () => read(output + ".focus") === "out\n"),
  };
}

before(async () => {
  assert.ok(program, "TANDRILL_PROGRAM names the program");
  assert.ok(textField, "TANDRILL_TEXT_FIELD names the text field");
  assert.ok(support, "TANDRILL_SUPPORT names the support folder");
  tray = await Tray.start(support, path.join(home, "sni-items"));
  await startProgram();
});

after(async () => {
  stopOwners();
  for (const c of children) c.kill();
  await driver?.stop();
  tray?.stop();
});

test("the account step: a fresh HOME opens setup, and going on without an account turns capture on", async () => {
  await until("setup", async () => (await hash()) === "#/welcome" && (await heading()) === "Welcome to Tandrill");
  assert.deepEqual(await page(`return [...document.querySelectorAll("main button")].map((b) => b.textContent.trim());`), [
    "Sign in with browser",
    "Continue without an account",
  ]);
  assert.deepEqual(await invoke("get_clipboard_settings_status", {}), { clipboardIntegrationEnabled: false, sourceAttributionEnabled: false });
  await click("Continue without an account");
  await until("capture to be on", async () => (await invoke("get_clipboard_settings_status", {})).clipboardIntegrationEnabled);
  assert.equal(await stored("tandrill.entry"), JSON.stringify("local"));
});

test("the shortcut step: Ctrl+Shift+V recorded with WebDriver keys, registered, and pressed on the display", async () => {
  await until("the shortcut step", async () => (await heading()) === "Choose a shortcut");
  await clickCss("[data-recorder]");
  const keys = ["\uE009", "\uE008", "v"];
  await driver.request("POST", `/session/${driver.session}/actions`, {
    actions: [{ type: "key", id: "keyboard", actions: [...keys.map((value) => ({ type: "keyDown", value })), ...keys.reverse().map((value) => ({ type: "keyUp", value }))] }],
  });
  await driver.request("DELETE", `/session/${driver.session}/actions`);
  await until("the recorded shortcut", async () => (await heading()) === "Make it yours");
  await click("Continue");
  await until("the test of the shortcut", async () => (await heading()) === "Give it a try");
  assert.equal(await stored("shortcut"), JSON.stringify("CONTROL+SHIFT+V"));
  sh("xdotool", "key", "ctrl+shift+v");
  await until("the shortcut to work", async () => (await heading()) === "It works!");
  // The shortcut toggles main too: the user brings it back the same way.
  if (!mainShown()) sh("xdotool", "key", "ctrl+shift+v");
  await until("main to be shown", () => mainShown());
  await shownAndPainted();
  await click("Continue");
});

test("the system step: Open at login writes the autostart entry", async () => {
  await until("the system step", async () => (await heading()) === "Set up your desktop");
  await click("Open at login: Turn on");
  await until("the autostart entry", () => fs.existsSync(autostart));
  assert.deepEqual(read(autostart).split("\n"), [
    "[Desktop Entry]",
    "Type=Application",
    "Version=1.0",
    "Name=Tandrill",
    "Comment=Tandrill startup script",
    `Exec="${program}" `,
    "StartupNotify=false",
    "Terminal=false",
  ]);
  await click("Continue");
});

test("AI and collections are skipped, and Done hides main", async () => {
  await until("the AI step", async () => ["Turn on AI", "AI is on"].includes(await heading()));
  await click("Skip for now");
  await until("the collections step", async () => (await heading()) === "Make a collection");
  await click("Skip for now");
  await until("the closing screen", async () => (await heading()) === "You’re all set!");
  assert.equal(mainShown(), true, "main is shown before Done");
  // A WebDriver click waits for the page to paint again, which a window that
  // the click hides never does; the page's own click runs the same handler.
  await page(
    `const done = document.evaluate(args[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
     setTimeout(() => done.click(), 0);`,
    buttonXPath("Done"),
  );
  await until("main to be unmapped", () => !mainShown());
  await until("the start page", async () => (await hash()) === "#/");
  assert.equal(await stored("tandrill.desktopOnboarding"), JSON.stringify("complete"));
});

test("into the history window: a copy is captured, the shortcut brings main up at its card", async () => {
  const file = path.join(home, "marker");
  fs.writeFileSync(file, marker);
  xclip("text/plain", file);
  sh("xdotool", "key", "ctrl+shift+v");
  await until("main to map", () => mainShown());
  assert.equal(await hash(), "#/");
  await until("the marker's card first", () =>
    page(`return document.querySelector('[role="feed"] article')?.textContent.includes(args[0]) ?? false;`, marker),
  );
});

test("Settings: auto paste off, source attribution on", async () => {
  await page(`location.hash = "#/settings";`);
  await until("the settings window", () => page(`return !!document.querySelector('[data-route="settings"] [data-settings-row="auto-paste"]');`));
  await clickCss('[data-settings-row="auto-paste"] input[role="switch"]');
  await until("auto_paste stored off", async () => (await stored("auto_paste")) === "false");
  await until("the attribution switch to be usable", () =>
    page(`return document.querySelector('[data-settings-row="source-attribution"] input[role="switch"]')?.disabled === false;`),
  );
  await clickCss('[data-settings-row="source-attribution"] input[role="switch"]');
  await until("attribution stored on", async () => (await stored("source_attribution_enabled")) === "true");
  await page(`location.hash = "#/";`);
});

test("restart: the hook alone brings everything back", async () => {
  const entry = read(autostart);
  await collectConsole();
  // Quit through the tray, as the user does; the second start waits until the first has left the bus.
  tray.click("Quit");
  await until("the program to leave the bus", () => !busOwned());
  driver.session = null;
  await driver.stop();
  fs.rmSync(autostart);
  await startProgram();

  await until("the history window", () => page(`return !!document.querySelector('[data-route="history"]');`));
  assert.equal(await hash(), "#/");
  await until("the autostart entry, as it was", () => read(autostart) === entry);
  await until("capture and attribution on", async () => {
    const status = await invoke("get_clipboard_settings_status", {});
    return status.clipboardIntegrationEnabled && status.sourceAttributionEnabled;
  });
  assert.equal(await hash(), "#/", "no redirect to setup");

  // The shortcut summons main from another application, and the page hears it.
  await listenForShortcut();
  if (mainShown()) await invoke("hide_window", {});
  await until("main to be hidden", () => !mainShown());
  const field = await openField("field");
  sh("xdotool", "key", "ctrl+shift+v");
  await until("main to map", () => mainShown());
  await until("the shortcut event", () => page("return window.__shortcuts > 0;"));

  // A pick copies only: auto_paste is stored off, although the program's own
  // default pastes, so the hook must have told the native side.
  const other = path.join(home, "other");
  fs.writeFileSync(other, "other");
  xclip("text/plain", other);
  await until("the clipboard to hold other", () => clipboardText() === "other");
  const id = await until("the marker's card", () =>
    page(
      `const card = [...document.querySelectorAll('[role="feed"] article[data-item-id]')].find((a) => a.textContent.includes(args[0]));
       return card && !card.hasAttribute("data-pending") ? card.dataset.itemId : null;`,
      marker,
    ),
  );
  // The page's commands from here on, each marked once its reply is in.
  await page(`
    window.__commands = [];
    const send = window.fetch;
    window.fetch = async (input, init) => {
      const entry = { url: String(input), done: false };
      if (entry.url.startsWith("ipc://")) window.__commands.push(entry);
      try { return await send(input, init); } finally { entry.done = true; }
    };`);
  await clickCss(`[role="feed"] article[data-item-id="${id}"] .card-content`);
  await until("the pick to copy the marker", () => clipboardText() === marker);
  // Once every command of the pick has its reply, nothing more is coming.
  await until("the pick's commands to finish", () => page(`return window.__commands.length > 0 && window.__commands.every((c) => c.done);`));
  // The page then hides main by its hide rule (an entered user with a stored
  // shortcut), paste or not. Bringing main back takes the focus from the
  // field, and once the field reports that, every key sent to it is in.
  sh("xdotool", "key", "ctrl+shift+v");
  await until("main to map", () => mainShown());
  await field.focusLeft();
  assert.equal(field.text() ?? "", "", "nothing was pasted into the field");

  // The About block reads the version the program reports.
  const version = await invoke("plugin:app|version", {});
  assert.match(version, /^\d+\.\d+\.\d+$/);
  await page(`location.hash = "#/settings";`);
  await until("the About block's version", () =>
    page(`return document.querySelector('[data-settings-row="about"]')?.textContent.includes("Version " + args[0]) ?? false;`, version),
  );
});

test("the guide writes the program's identifiers, and Copy puts a step on the clipboard", async () => {
  const steps = () => page(`return [...document.querySelectorAll("[data-wm-step] code")].map((c) => c.textContent);`);
  await page(`location.hash = "#/window-manager?manager=aerospace";`);
  await until("the aerospace steps", async () => (await steps()).length === 4);
  assert.match((await steps())[0], /^if\.app-id = 'app\.tandrill\.desktop'$/m);
  // The shell reports the product name; yabai's rule matches it exactly.
  const name = await invoke("plugin:app|name", {});
  await page(`location.hash = "#/window-manager?manager=yabai";`);
  await until("the yabai steps", async () => (await steps())[0]?.startsWith("yabai -m rule") ?? false);
  assert.equal((await steps())[0], `yabai -m rule --add app='^${name}$' manage=off`);
  await click("Copy step 2");
  await until("Copied next to step 2", () => page(`return document.querySelector('[data-wm-step="2"] [data-copy-status]')?.textContent === "Copied";`));
  assert.equal(clipboardText(), (await steps())[1]);
});

test("the page logged no missing message, and nothing unbuilt but the token storage's boot line", async () => {
  await collectConsole();
  assert.deepEqual(consoleErrors.filter((l) => l.includes("Missing message:")), []);
  const unbuilt = consoleErrors.filter((l) => l.includes("is not built yet"));
  assert.deepEqual(unbuilt.filter((l) => !bootLine.test(l)), []);
});
