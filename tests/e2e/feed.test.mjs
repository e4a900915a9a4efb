// The history window in the real program: copies from another client appear
// as cards in the feed, and content dropped on the window becomes a files
// copy whose folder goes with its card.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { startCapturingProgram, stopOwners, until, xclip } from "./clipboard.mjs";
import { invokeFromPage } from "./webdriver.mjs";

const home = process.env.HOME;
const appData = path.join(process.env.XDG_DATA_HOME ?? path.join(home, ".local/share"), "app.tandrill.desktop");
const clipboardRoot = path.join(appData, "clipboard");

let driver;
const invoke = (cmd, args) => invokeFromPage(driver, cmd, args);

before(async () => {
  driver = await startCapturingProgram("feed-data");
});
after(async () => {
  stopOwners();
  if (driver) await driver.stop();
});

/** The ids of the cards in the feed named "Item history", top first. */
const feedIds = () =>
  driver.run(`
    const feed = document.querySelector('[role="feed"][aria-label="Item history"]');
    return feed ? [...feed.querySelectorAll("article[data-item-id]")].map((a) => a.getAttribute("data-item-id")) : [];`);

const storedWithText = async (text) => (await invoke("items_get_page", { request: {}, filter: {} })).items.filter((i) => i.text === text);

/** Whether the card of `id` is in the feed and no longer waiting for the store. */
const storedCardShown = (id) =>
  driver.run(`const [id] = args; return !!document.querySelector('[role="feed"] article[data-item-id="' + id + '"]:not([data-pending])');`, id);

test("texts copied by another client appear as cards at the top of the feed, and stay there", async () => {
  // Every card that comes to the top of the feed, in order.
  await driver.run(`
    window.tops = [];
    const note = () => {
      const id = document.querySelector('[role="feed"] [data-feed-index="0"] article[data-item-id]')?.getAttribute("data-item-id");
      if (id && window.tops.at(-1) !== id) window.tops.push(id);
    };
    new MutationObserver(note).observe(document.body, { childList: true, subtree: true, attributes: true });
    note();`);
  const ids = [];
  for (const text of ["feed text A", "feed text B"]) {
    const file = path.join(home, text.replaceAll(" ", "-"));
    fs.writeFileSync(file, text);
    xclip("text/plain", file);
    const [copy] = await until(`${text} stored`, async () => {
      const found = await storedWithText(text);
      return found.length > 0 ? found : false;
    });
    ids.push(copy.id);
    await until(`${text}'s stored card on top`, async () => (await feedIds())[0] === copy.id && (await storedCardShown(copy.id)));
  }
  // A new copy's card goes from pending to stored in place: no older card
  // comes back to the top in between.
  const tops = (await driver.run(`return window.tops;`)).filter((id) => ids.includes(id));
  assert.deepEqual(tops, ids);
});

const clipboardText = () => {
  try {
    return execFileSync("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8", timeout: 5000 });
  } catch {
    return null;
  }
};

test("picking a card writes its text back, and that write is not captured again", async () => {
  await invoke("set_item_select_behavior", { behavior: 0 });
  const [a] = await storedWithText("feed text A");
  // The feed renders the cards below the top one once it has measured it.
  await until("A's card in the feed", () => storedCardShown(a.id));
  await driver.run(
    `const [id] = args;
     document.querySelector('[data-item-id="' + id + '"] .card-content').click();`,
    a.id,
  );
  await until("A back on the clipboard", async () => clipboardText() === "feed text A");

  // One more outside copy: once it is stored, the monitor has handled our own write.
  const file = path.join(home, "feed-text-C");
  fs.writeFileSync(file, "feed text C");
  xclip("text/plain", file);
  await until("C stored", async () => (await storedWithText("feed text C")).length > 0);
  assert.equal((await storedWithText("feed text A")).length, 1, "the store holds one copy of A");
});

test("two files dropped on the window become one files copy in its own folder, gone with its card", async () => {
  await driver.run(`
    const data = new DataTransfer();
    data.items.add(new File(["alpha bytes"], "alpha.txt", { type: "text/plain" }));
    data.items.add(new File(["beta bytes"], "beta.txt", { type: "text/plain" }));
    document.querySelector("[data-drop-target]").dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));`);
  const copy = await until("the dropped files copy", async () => {
    const page = await invoke("items_get_page", { request: {}, filter: {} });
    return page.items.find((i) => Array.isArray(i.files) && i.files.length === 2);
  });
  assert.deepEqual(copy.files.map((f) => f.name), ["alpha.txt", "beta.txt"]);
  await until("the files card", async () => (await feedIds()).includes(copy.id));

  const folder = path.join(clipboardRoot, "copies", copy.id);
  assert.equal(fs.statSync(folder).mode & 0o777, 0o700);
  const bytes = copy.files.map((f) => {
    const file = path.join(folder, f.assetId);
    assert.equal(fs.statSync(file).mode & 0o777, 0o600, `${f.name} is private`);
    return fs.readFileSync(file, "utf8");
  });
  assert.deepEqual(bytes, ["alpha bytes", "beta bytes"]);
  const left = fs.readdirSync(clipboardRoot).filter((n) => n !== "copies" && n !== "staging");
  assert.deepEqual(left, [], "no capture folder is left");

  await driver.run(
    `const [id] = args;
     document.querySelector('[data-item-id="' + id + '"] [data-action="delete"]').click();`,
    copy.id,
  );
  await until("the copy folder removed", async () => !fs.existsSync(folder));
  await until("the card gone", async () => !(await feedIds()).includes(copy.id));
});

test("no policy violation was reported during the steps", async () => {
  assert.deepEqual(await driver.run(`return window.violations;`), []);
});
