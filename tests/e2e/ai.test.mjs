// AI actions in the real program against the fake remote service: a copy made
// by another client is rephrased from its menu after allowing AI features, the
// result is stored linked to its source, and the page talks to the service from
// its own origin without tripping its content policy.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { fakeServiceLog, resetFakeService } from "../fake-service/control.mjs";
import { startCapturingProgram, stopOwners, until, xclip } from "./clipboard.mjs";
import { invokeFromPage } from "./webdriver.mjs";

const home = process.env.HOME;
const SOURCE_TEXT = "please make this sentence sound nicer";

let driver;
const invoke = (cmd, args) => invokeFromPage(driver, cmd, args);
const stored = async () => (await invoke("items_get_page", { request: {}, filter: {} })).items;

/** Clicks the first element matching `selector` once it is there and enabled. */
const click = (selector) =>
  until(`a click on ${selector}`, () =>
    driver.run(
      `const el = document.querySelector(arguments[0]);
       if (!el || el.disabled) return false;
       el.click();
       return true;`,
      selector,
    ),
  );
const openMenuOf = (id) => click(`article[data-item-id="${id}"] [data-action="menu"]`);

before(async () => {
  await resetFakeService();
  driver = await startCapturingProgram("ai-data");
});
after(async () => {
  stopOwners();
  if (driver) await driver.stop();
});

let source;
let result;

test("a copied text is rephrased from its menu after allowing AI features", async () => {
  const file = path.join(home, "ai-source");
  fs.writeFileSync(file, SOURCE_TEXT);
  xclip("text/plain", file);
  source = await until("the source copy", async () => (await stored()).find((i) => i.text === SOURCE_TEXT));
  await until("the source card", () => driver.run(`return !!document.querySelector('article[data-item-id="${source.id}"]');`));

  await openMenuOf(source.id);
  await click('[data-action="allowAi"]');
  await until("the consent dialog", () => driver.run(`return !!document.querySelector("#ai-consent-dialog[open]");`));
  await until("the allow button", () =>
    driver.run(`
      const b = [...document.querySelectorAll("#ai-consent-dialog button")].find((x) => x.textContent === "Allow AI features");
      if (!b || b.disabled) return false;
      b.click();
      return true;`),
  );
  await until("the consent dialog closed", () => driver.run(`return !document.querySelector("#ai-consent-dialog[open]");`));

  await openMenuOf(source.id);
  await click('[data-action="rephrase"]');
  result = await until("the rephrased copy", async () => (await stored()).find((i) => i.derivationKind === "rephrased"));
  assert.equal(result.sourceItemId, source.id);
  assert.equal(result.text, `Rephrased: ${SOURCE_TEXT}`);

  const log = await fakeServiceLog();
  const routes = log.map((r) => `${r.method} ${r.route}`);
  for (const route of ["POST device-ai/enrollment", "POST device-ai/consent", "POST device-ai/actions/rephrase"])
    assert.ok(routes.includes(route), `${route} in ${routes.join(", ")}`);
  assert.ok(routes.indexOf("POST device-ai/enrollment") < routes.indexOf("POST device-ai/consent"));
  const rephrase = log.find((r) => r.route === "device-ai/actions/rephrase");
  assert.deepEqual(rephrase.body, { text: SOURCE_TEXT });
  assert.ok(log.every((r) => r.origin === "tandrill://localhost" && r.cookie === null), JSON.stringify(log.map((r) => r.origin)));
});

test("the result's card shows its kind and a source button that opens the source", async () => {
  const label = await until("the result card's provenance", () =>
    driver.run(`return document.querySelector('article[data-item-id="${result.id}"] .card-provenance')?.textContent ?? false;`),
  );
  assert.match(label, /Rephrased/);
  await click(`article[data-item-id="${result.id}"] [data-source-of="${result.id}"]`);
  // The view opens with a loading line; the source's text follows.
  await until("the peek view of the source", async () =>
    ((await driver.run(`return document.querySelector("#peek-dialog[open]")?.textContent ?? "";`)) ?? "").includes(SOURCE_TEXT),
  );
  await driver.run(`document.querySelector("#peek-dialog[open]")?.close();`);
});

test("the menu's Copy writes the source text back to the clipboard", async () => {
  stopOwners();
  await openMenuOf(source.id);
  await click('[data-action="copy"]');
  await until("the source text on the clipboard", () => {
    try {
      return execFileSync("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8", timeout: 5000 }) === SOURCE_TEXT;
    } catch {
      return false;
    }
  });
});

test("no content policy report during the steps", async () => {
  assert.deepEqual(await driver.run(`return window.violations;`), []);
});
