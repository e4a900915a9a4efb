// Pieces the account tests share: clicks as the user makes them, the
// keyring's entries, and the sign-in road from Settings through the fake
// system browser.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { until } from "./clipboard.mjs";
import { openedUrls } from "./url-handler.mjs";

/** The program's entry `name` in the keyring, or null. */
export const secret = (name) => {
  const r = spawnSync("secret-tool", ["lookup", "service", "app.tandrill.desktop", "username", name], { encoding: "utf8" });
  return r.status === 0 ? r.stdout : null;
};

const buttonXPath = (name) => `//button[normalize-space()=${JSON.stringify(name)}]`;

/** Clicks the enabled button `name` (inside `scope`, a CSS selector, when given) through WebDriver's input. */
export async function click(driver, name, scope = null) {
  const xpath = scope ? null : buttonXPath(name);
  await until(`"${name}" to show uncovered`, () =>
    driver.run(
      `const [xpath, scope, name] = args;
       const el = xpath
         ? document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue
         : [...(document.querySelector(scope)?.querySelectorAll("button") ?? [])].find((b) => b.textContent.trim() === name);
       if (!el || el.disabled) return false;
       el.scrollIntoView({ block: "nearest" });
       const r = el.getBoundingClientRect();
       const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
       if (!top || !el.contains(top)) return false;
       document.querySelectorAll("[data-e2e-target]").forEach((e) => e.removeAttribute("data-e2e-target"));
       el.setAttribute("data-e2e-target", "");
       return true;`,
      xpath,
      scope,
      name,
    ),
  );
  const found = await driver.request("POST", `/session/${driver.session}/element`, { using: "css selector", value: "[data-e2e-target]" });
  await driver.request("POST", `/session/${driver.session}/element/${Object.values(found)[0]}/click`, {});
}

/** Signs in from Settings' sign-in screen and waits for the Account section to show `email`. */
export async function signInFromSettings(driver, email) {
  fs.rmSync(path.join(process.env.HOME, "opened-urls"), { force: true });
  await driver.run(`location.hash = "#/sign-in?return=/settings";`);
  await click(driver, "Sign in with browser");
  await until("the browser to reach the success page", () => openedUrls().some((l) => l === "reached" || l === "timeout"), 90000);
  if (!openedUrls().includes("reached")) throw new Error(`the browser did not finish: ${openedUrls().join(", ")}`);
  await until(
    "Settings with the account",
    () => driver.run(`return location.hash === "#/settings" && document.querySelector("[data-account-email]")?.textContent === args[0];`, email),
    60000,
  );
}
