// Notice mode on the real main page: a program installed from a package asks
// the fake service for the update status at once and every five minutes, and
// shows the notice only for a well-formed "update available" reply.
import { beforeEach, describe, expect, it } from "vitest";
import { fakeServiceLog, resetFakeService, scriptFakeService } from "../../../../tests/fake-service/control.mjs";
import { origin, pauseClock, useSession, type Session } from "../harness";

const ENTERED = { "tandrill.entry": '"local"', shortcut: '"CONTROL+SHIFT+V"' };

const statusRequests = async () => (await fakeServiceLog()).filter((r) => r.route === "desktop/update-status");
const notice = (s: Session) => s.page.locator("[data-update-notice]");

async function boot(s: Session) {
  await s.page.clock.install();
  await s.page.goto(`${origin()}/index.html`);
  await s.page.waitForSelector('[data-route="history"]', { state: "attached" });
}

beforeEach(() => resetFakeService());

describe("the update notice", () => {
  const s = useSession({ storage: ENTERED });

  it("asks at once and again after five minutes, and shows the notice only when the service has an update", async () => {
    // Unscripted, the service reports the asking build as the latest.
    await boot(s.current);
    await expect.poll(async () => (await statusRequests()).length).toBeGreaterThanOrEqual(1);
    const [first] = await statusRequests();
    expect(first!.method).toBe("GET");
    expect(first!.url).toMatch(/^\/api\/desktop\/update-status\?version=[^&]+&platform=linux$/);
    expect(await notice(s.current).count()).toBe(0);
    // The page may ask more than once while it settles after boot; the
    // five-minute poll is counted from what it asked by then.
    // Paused a moment after boot, the clock moves only as the test moves it:
    // five seconds short of the poll nothing is asked, five seconds on it is.
    await pauseClock(s.current.page);
    const asked = (await statusRequests()).length;
    await scriptFakeService("desktop/update-status", [{ body: { updateAvailable: true, latestVersion: "0.0.55" } }]);
    await s.current.page.clock.runFor(295_000);
    expect(await statusRequests()).toHaveLength(asked);
    await s.current.page.clock.runFor(5_000);
    await expect.poll(async () => (await statusRequests()).length).toBe(asked + 1);
    await expect.poll(() => notice(s.current).count()).toBe(1);
    expect(await notice(s.current).textContent()).toContain("Update Required");
    expect(await notice(s.current).textContent()).toContain("A new version of the app is available");
    expect(await s.current.page.getByTestId("update-banner").count()).toBe(0);
    expect(s.current.fake.calls.filter((c) => c.cmd.startsWith("plugin:updater|"))).toEqual([]);
  });

  it("shows nothing for a malformed reply", async () => {
    await scriptFakeService("desktop/update-status", [{ body: { updateAvailable: "yes", latestVersion: "0.0.55" } }]);
    await boot(s.current);
    await expect.poll(async () => (await statusRequests()).length).toBe(1);
    await expect.poll(() => s.current.logs.some((line) => line.includes("Invalid update status response"))).toBe(true);
    expect(await notice(s.current).count()).toBe(0);
  });
});
