// A screenshot as the user takes it in the real program: the title bar's
// Screenshot button in "main", the overlay page under a real pointer and real
// keys (xdotool), and the saved copy back in "main". Capture is on, so the
// recopy of the saved screenshot reaches the real clipboard monitor, which
// must not store it a second time. The X server's root shows a known picture
// (root_pattern), so the saved pixels can be checked.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { startCapturingProgram, stopOwners, until, xclip } from "./clipboard.mjs";
import { invokeFromPage } from "./webdriver.mjs";

const rootPattern = process.env.TANDRILL_ROOT_PATTERN;
const dropTarget = process.env.TANDRILL_DROP_TARGET;
// The pages keep copies' assets in the application's data folder; the store
// and the staged captures may live in the data folder the test chose.
const appData = path.join(process.env.XDG_DATA_HOME, "app.tandrill.desktop");
const sh = (cmd, ...args) => execFileSync(cmd, args, { encoding: "utf8" });
const shBytes = (cmd, ...args) => execFileSync(cmd, args);
const viewable = (name) => {
  try {
    return sh("xwininfo", "-name", name).includes("IsViewable");
  } catch {
    return false;
  }
};
const focusedName = () => {
  try {
    return sh("xdotool", "getwindowfocus", "getwindowname").trim();
  } catch {
    return "";
  }
};

// The root_pattern "xy" picture at (x, y), as RGB.
const pattern = (x, y) => [x & 255, y & 255, (x >> 8) ^ (y >> 8)];

/** A drag with the left button, through a few motion events, as a hand makes it. */
function drag(from, to) {
  const steps = 8;
  const args = ["mousemove", String(from[0]), String(from[1]), "sleep", "0.05", "mousedown", "1"];
  for (let i = 1; i <= steps; i++) {
    const x = Math.round(from[0] + ((to[0] - from[0]) * i) / steps);
    const y = Math.round(from[1] + ((to[1] - from[1]) * i) / steps);
    args.push("sleep", "0.02", "mousemove", String(x), String(y));
  }
  args.push("sleep", "0.05", "mouseup", "1");
  sh("xdotool", ...args);
}

const windowId = (name) => Number(sh("xdotool", "search", "--name", `^${name}$`).trim().split("\n")[0]);
const active = () => Number(/window id # (0x[0-9a-f]+)/.exec(sh("xprop", "-root", "_NET_ACTIVE_WINDOW"))?.[1] ?? 0);

let driver;
let mainHandle;
let dataDir;
let target;
before(async () => {
  assert.ok(rootPattern, "TANDRILL_ROOT_PATTERN names the drawing program");
  assert.ok(dropTarget, "TANDRILL_DROP_TARGET names another X client");
  assert.equal(sh(rootPattern, "xy"), "ready\n");
  const dropped = path.join(process.env.HOME, "dropped");
  target = spawn(dropTarget, [dropped], { stdio: "inherit" });
  await until("the other client to map", async () => fs.existsSync(dropped + ".ready"));
  sh("xdotool", "mousemove", "960", "900");
  driver = await startCapturingProgram("data");
  dataDir = process.env.TANDRILL_DATA_DIR;
  mainHandle = await driver.request("GET", `/session/${driver.session}/window`);
});
after(async () => {
  stopOwners();
  await driver?.stop();
  target?.kill();
});

const staged = () =>
  [appData, dataDir].flatMap((d) => {
    const staging = path.join(d, "clipboard", "staging");
    return fs.existsSync(staging) ? fs.readdirSync(staging).filter((n) => n.startsWith("screenshot-")) : [];
  });
const switchTo = (handle) => driver.request("POST", `/session/${driver.session}/window`, { handle });
const history = async () => (await invokeFromPage(driver, "items_get_page", { request: {}, filter: {} })).items;

/** Clicks Screenshot in "main" and switches to the overlay once it is presented and focused. */
async function openOverlay() {
  await clickScreenshotButton();
  await until("main hidden", async () => !viewable("Tandrill"));
  let overlay;
  await until("the overlay's window", async () => {
    const handles = await driver.request("GET", `/session/${driver.session}/window/handles`);
    overlay = handles.find((h) => h !== mainHandle);
    return overlay !== undefined;
  });
  await switchTo(overlay);
  await until("the overlay presented", () =>
    driver.run(`return performance.getEntriesByName("screenshot:presented").length > 0 &&
      document.activeElement?.hasAttribute("data-screenshot-stage") === true;`),
  );
  await until("the overlay focused", async () => viewable("Tandrill screenshot") && focusedName() === "Tandrill screenshot");
}

async function clickScreenshotButton() {
  const found = await driver.request("POST", `/session/${driver.session}/element`, {
    using: "css selector",
    value: 'button[aria-label="Screenshot"]',
  });
  await driver.request("POST", `/session/${driver.session}/element/${Object.values(found)[0]}/click`, {});
}

test("the title bar's Screenshot button, a selection and a rectangle drawn by hand, saved and copied", async () => {
  await until("main shown", async () => viewable("Tandrill"));
  const before = await history();

  // "main" makes way for the overlay, which takes the focus once presented.
  await openOverlay();

  drag([100, 100], [420, 260]);
  await until("the selection's size label", () =>
    driver.run(`return document.querySelector("[data-screenshot-size]")?.textContent === "320 × 160";`),
  );
  sh("xdotool", "key", "r");
  await until("the rectangle tool", () =>
    driver.run(`return document.querySelector('[role=toolbar] [aria-pressed="true"]')?.textContent === "Rectangle";`),
  );
  drag([150, 150], [250, 200]);
  // The overlay's canvas holds only the annotations: the rectangle's left edge is drawn there.
  await until("the rectangle drawn", () =>
    driver.run(`const canvas = document.querySelector("canvas");
      const [r, g, b, a] = canvas.getContext("2d").getImageData(150, 175, 1, 1).data;
      return a === 255 && r === 0xff && g === 0x3b && b === 0x30;`),
  );
  sh("xdotool", "key", "Return");

  // The overlay goes, "main" comes back with the new copy first.
  await switchTo(mainHandle);
  await until("the overlay closed", async () => (await driver.request("GET", `/session/${driver.session}/window/handles`)).length === 1);
  await until("main shown again", async () => viewable("Tandrill"));
  const copy = await until("the saved screenshot", async () => (await history()).find((i) => i.subType === "screenshot"));
  assert.equal(copy.contentType, "image");
  await until("its card first", () =>
    driver.run(`return document.querySelector("[role=feed] article[data-item-id]")?.getAttribute("data-item-id") === args[0];`, copy.id),
  );

  // The clipboard holds the saved PNG.
  const clip = await until("the clipboard's PNG", async () => {
    try {
      const bytes = shBytes("xclip", "-selection", "clipboard", "-t", "image/png", "-o");
      return bytes.subarray(1, 4).toString("latin1") === "PNG" ? bytes : false;
    } catch {
      return false;
    }
  });
  assert.deepEqual([clip.readUInt32BE(16), clip.readUInt32BE(20)], [320, 160]);

  // A later copy is stored after the recopy was seen: the recopy itself was not stored again.
  const later = path.join(process.env.HOME, "after-screenshot");
  fs.writeFileSync(later, "after the screenshot");
  xclip("text/plain", later);
  await until("the later copy", async () => (await history()).some((i) => i.text === "after the screenshot"));
  assert.equal((await history()).length, before.length + 2);

  // The asset read back through a canvas of the main page.
  const assetId = String(copy.image).slice("asset:".length);
  const file = [appData, dataDir].map((d) => path.join(d, "clipboard", "copies", copy.id, assetId)).find((f) => fs.existsSync(f));
  assert.ok(file, `the asset ${assetId} of ${copy.id}`);
  const read = await driver.run(
    `const image = new Image();
     image.crossOrigin = "anonymous";
     image.src = window.__TANDRILL_SHELL__.asset + encodeURIComponent(args[0]);
     await image.decode();
     const canvas = document.createElement("canvas");
     canvas.width = image.width;
     canvas.height = image.height;
     const ctx = canvas.getContext("2d");
     ctx.drawImage(image, 0, 0);
     const at = (x, y) => Array.from(ctx.getImageData(x, y, 1, 1).data.slice(0, 3));
     return { width: image.width, height: image.height, a: at(10, 10), b: at(100, 25), c: at(50, 75) };`,
    file,
  );
  assert.deepEqual([read.width, read.height], [320, 160]);
  assert.deepEqual(read.a, pattern(110, 110));
  assert.deepEqual(read.b, pattern(200, 125));
  assert.deepEqual(read.c, [0xff, 0x3b, 0x30]);

  assert.deepEqual(staged(), []);
  assert.deepEqual(await driver.run("return window.violations;"), []);
});

test("while the overlay is open another client's focus changes nothing; after it cancels by itself a blur hides main again", async () => {
  await until("main shown", async () => viewable("Tandrill"));
  const count = (await history()).length;
  await openOverlay();
  // Another client taking the focus while the overlay is open brings nothing
  // back: "main" stays where the capture put it, the overlay stays open.
  const other = windowId("tandrill drop target");
  sh("xdotool", "windowactivate", String(other));
  await until("the other client active", async () => active() === other);
  assert.equal(viewable("Tandrill"), false);
  assert.equal((await driver.request("GET", `/session/${driver.session}/window/handles`)).length, 2);
  const overlayId = windowId("Tandrill screenshot");
  sh("xdotool", "windowactivate", String(overlayId));
  await until("the overlay focused again", async () => focusedName() === "Tandrill screenshot");
  assert.equal(viewable("Tandrill"), false);
  // Escape with nothing selected cancels from the overlay; no end call comes from main.
  sh("xdotool", "key", "Escape");
  await switchTo(mainHandle);
  await until("the overlay closed", async () => (await driver.request("GET", `/session/${driver.session}/window/handles`)).length === 1);
  await until("main shown again", async () => viewable("Tandrill"));
  const main = windowId("Tandrill");
  sh("xdotool", "windowactivate", String(main));
  await until("main active", async () => active() === main);

  sh("xdotool", "windowactivate", String(other));
  await until("the other client active", async () => active() === other);
  await until("main hidden on blur", async () => !viewable("Tandrill"));
  assert.equal((await history()).length, count);
  assert.deepEqual(staged(), []);
});
