// The update banner of a program that updates itself, driven through the
// fake host's updater plugin, in the production bundle.
import { describe, expect, it } from "vitest";
import { freshDesktop } from "../fake-host/core";
import { origin, useSession, type Session } from "./harness";

const ENTERED = { "tandrill.entry": '"local"', shortcut: '"CONTROL+SHIFT+V"' };
const HANDLE = { rid: 3, currentVersion: "0.0.54", version: "0.0.55", date: null, body: null };

function selfUpdating() {
  const d = freshDesktop();
  d.scripts.is_auto_update_supported = { value: true };
  d.scripts["plugin:updater|check"] = { value: HANDLE };
  d.scripts["plugin:updater|download"] = { hold: true };
  d.scripts["plugin:updater|install"] = { hold: true };
  d.scripts["plugin:resources|close"] = { value: null };
  return d;
}

const banner = (s: Session) => s.page.getByTestId("update-banner");

/** Opens the history window and wakes the controller, which checks at once before its first timer. */
async function startDownload(s: Session) {
  await s.page.goto(`${origin()}/index.html`);
  await s.page.waitForSelector('[data-route="history"]', { state: "attached" });
  await s.page.evaluate(() => window.dispatchEvent(new Event("online")));
  await expect.poll(() => s.fake.heldCommands()).toContain("plugin:updater|download");
  return s.fake.callsOf("plugin:updater|download")[0]!.args.onEvent;
}

describe("the update banner", () => {
  const s = useSession({ storage: ENTERED, preset: selfUpdating });

  it("shows the download, the ready update and the install in a polite live region", async () => {
    const { page, fake } = s.current;
    const channel = await startDownload(s.current);
    const region = page.locator('[data-testid="update-banner-region"]');
    await expect.poll(() => region.getAttribute("aria-live")).toBe("polite");
    await fake.send(channel, { event: "Started", data: { contentLength: 200 } });
    await fake.send(channel, { event: "Progress", data: { chunkLength: 50 } });
    await expect.poll(() => banner(s.current).textContent()).toContain("Downloading Tandrill 0.0.55… 0%");
    const bar = page.getByRole("progressbar", { name: "Update download progress" });
    expect(await bar.getAttribute("value")).toBe("0");
    fake.release("plugin:updater|download", { value: 8 });
    await expect.poll(() => banner(s.current).textContent()).toContain("Tandrill 0.0.55 is ready");
    expect(await banner(s.current).textContent()).toContain("Restart to finish installing. Tandrill keeps working until you do.");
    await page.getByRole("button", { name: "Restart and update" }).click();
    await expect.poll(() => banner(s.current).textContent()).toContain("Installing Tandrill 0.0.55…");
    expect(fake.callsOf("plugin:updater|install")[0]!.args).toEqual({ updateRid: 3, bytesRid: 8 });
    await expect(page.getByRole("button", { name: "Later" }).count()).resolves.toBe(0);
  });

  it("shows an indeterminate bar and no percentage without a total", async () => {
    const { page, fake } = s.current;
    const channel = await startDownload(s.current);
    await fake.send(channel, { event: "Started", data: { contentLength: null } });
    await expect.poll(() => banner(s.current).textContent()).toContain("Downloading Tandrill 0.0.55…");
    expect(await banner(s.current).textContent()).not.toContain("%");
    const bar = page.getByRole("progressbar", { name: "Update download progress" });
    expect(await bar.getAttribute("value")).toBeNull();
  });

  it("hides at once when Auto update is turned off in another window, and closes the update", async () => {
    const { fake, openPage } = s.current;
    const channel = await startDownload(s.current);
    await fake.send(channel, { event: "Started", data: { contentLength: 100 } });
    await expect.poll(() => banner(s.current).count()).toBe(1);
    const settings = await openPage();
    await settings.goto(`${origin()}/index.html#/settings`);
    await settings.evaluate(() => localStorage.setItem("auto_update", "false"));
    await expect.poll(() => banner(s.current).count()).toBe(0);
    fake.release("plugin:updater|download", { value: 8 });
    await expect.poll(() => fake.callsOf("plugin:resources|close").map((c) => c.args.rid).sort()).toEqual([3, 8]);
    expect(await banner(s.current).count()).toBe(0);
  });

  it("hides on Later and shows again an hour later without a second download", async () => {
    const { page, fake } = s.current;
    await page.clock.install();
    await startDownload(s.current);
    fake.release("plugin:updater|download", { value: 8 });
    await page.getByRole("button", { name: "Later" }).click();
    await expect.poll(() => banner(s.current).count()).toBe(0);
    await page.clock.runFor(3_600_000);
    await expect.poll(() => banner(s.current).count()).toBe(1);
    expect(fake.callsOf("plugin:updater|download")).toHaveLength(1);
  });
});
