// Feedback on the real main page: the app menu opens each dialog, the text is
// posted as typed with the platform name, and every failure keeps the text.
import type { Page } from "playwright-core";
import { beforeEach, describe, expect, it } from "vitest";
import { addFakeSession, fakeServiceLog, resetFakeService, scriptFakeService } from "../../../../tests/fake-service/control.mjs";
import { freshDesktop } from "../../fake-host/core";
import { origin, useSession, type Session } from "../harness";

const ENTERED = { "tandrill.entry": '"local"', shortcut: '"CONTROL+SHIFT+V"' };
const DENIED = { ...ENTERED, "tandrill.consent.analytics.v2": '"denied"', "tandrill.consent.errorReporting": '"denied"' };

const bugDialog = (page: Page) => page.locator("#bug-report-dialog");
const isOpen = (page: Page, id: string) => page.evaluate((i) => (document.getElementById(i) as HTMLDialogElement | null)?.open ?? false, id);
const toasts = (page: Page) => page.locator("[data-sonner-toast]").allTextContents();
const feedbackRequests = async () => (await fakeServiceLog()).filter((r) => r.route === "bug-report" || r.route === "feature-request");

async function boot(s: Session) {
  await s.page.goto(`${origin()}/index.html`);
  await s.page.waitForSelector('[data-route="history"]', { state: "attached" });
}

async function openFromMenu(page: Page, label: "Report a bug" | "Request a feature") {
  await page.getByRole("button", { name: "Menu", exact: true }).click();
  await page.getByRole("menuitem", { name: label }).click();
}

async function openBugReport(page: Page) {
  await openFromMenu(page, "Report a bug");
  await expect.poll(() => isOpen(page, "bug-report-dialog")).toBe(true);
}

async function type(page: Page, text: string) {
  await bugDialog(page).getByRole("textbox").fill(text);
}
const submit = (page: Page) => bugDialog(page).getByRole("button", { name: /Submit Report|Submitting/ });

beforeEach(() => resetFakeService());

describe("feedback dialogs", () => {
  const s = useSession({ storage: ENTERED });

  it("the menu entries open their dialogs with the text area focused; Escape and Cancel close them and clear the flag", async () => {
    const { page } = s.current;
    await boot(s.current);
    for (const [label, id, title] of [
      ["Report a bug", "bug-report-dialog", "Report a Bug"],
      ["Request a feature", "feature-request-dialog", "Request a Feature"],
    ] as const) {
      await openFromMenu(page, label);
      await expect.poll(() => isOpen(page, id)).toBe(true);
      expect(await page.locator(`#${id}`).getByRole("heading").textContent()).toBe(title);
      expect(await page.evaluate(() => document.activeElement?.tagName)).toBe("TEXTAREA");
      expect(await page.locator(`#${id} [data-feedback-notice]`).textContent()).toContain("to Feedback Inbox, the service we use to receive feedback.");
      await page.keyboard.press("Escape");
      await expect.poll(() => isOpen(page, id)).toBe(false);
      // The flag was cleared: the entry opens the dialog again.
      await openFromMenu(page, label);
      await expect.poll(() => isOpen(page, id)).toBe(true);
      await page.locator(`#${id}`).getByRole("button", { name: "Cancel" }).click();
      await expect.poll(() => isOpen(page, id)).toBe(false);
    }
  });

  it("the About block's buttons open the dialogs from the settings window", async () => {
    const { page } = s.current;
    await page.goto(`${origin()}/index.html#/settings`);
    const about = page.locator('[data-settings-row="about"]');
    await about.getByRole("button", { name: "Request a feature" }).click();
    await expect.poll(() => isOpen(page, "feature-request-dialog")).toBe(true);
    expect(await about.getByRole("button", { name: "Request a feature" }).getAttribute("title")).toBe("Request a feature");
    await page.keyboard.press("Escape");
    await about.getByRole("button", { name: "Report a bug" }).click();
    await expect.poll(() => isOpen(page, "bug-report-dialog")).toBe(true);
  });

  it("blanks keep submit disabled; leading blanks are sent as typed with the platform; success empties and closes", async () => {
    const { page } = s.current;
    // The update notice's status request stays open, so the held report does
    // not reuse its kept-alive connection: Chromium silently retries a request
    // whose reused connection closes, and the drop below would go unseen.
    await scriptFakeService("desktop/update-status", [{ hold: true }]);
    await boot(s.current);
    await expect.poll(async () => (await fakeServiceLog()).some((r) => r.route === "desktop/update-status")).toBe(true);
    await openBugReport(page);
    expect(await submit(page).isDisabled()).toBe(true);
    await type(page, "   \n ");
    expect(await submit(page).isDisabled()).toBe(true);
    await scriptFakeService("bug-report", [{ hold: true }]);
    await type(page, "  crash on paste");
    await submit(page).click();
    await expect.poll(async () => (await submit(page).textContent())?.trim()).toBe("Submitting...");
    expect(await bugDialog(page).getByRole("textbox").getAttribute("readonly")).not.toBeNull();
    const [held] = await feedbackRequests();
    expect(held!.raw).toBe(JSON.stringify({ description: "  crash on paste", os: "linux" }));
    expect(held!.authorization).toBeNull();
    // Let the held reply go (it drops), then send again with the default answer.
    await resetFakeService();
    await expect.poll(() => toasts(page)).toContain("Failed to submit bug report");
    expect(await bugDialog(page).getByRole("textbox").inputValue()).toBe("  crash on paste");
    await submit(page).click();
    await expect.poll(() => toasts(page)).toContain("Bug report submitted successfully!");
    await expect.poll(() => isOpen(page, "bug-report-dialog")).toBe(false);
    await openBugReport(page);
    expect(await bugDialog(page).getByRole("textbox").inputValue()).toBe("");
  });

  it("a 500 and offline each fail and keep the text; offline nothing reaches the service", async () => {
    const { page, context } = s.current;
    await boot(s.current);
    await openBugReport(page);
    await scriptFakeService("bug-report", [{ status: 500 }]);
    await type(page, "server trouble");
    await submit(page).click();
    await expect.poll(() => toasts(page)).toContain("Failed to submit bug report");
    expect(await isOpen(page, "bug-report-dialog")).toBe(true);
    expect(await bugDialog(page).getByRole("textbox").inputValue()).toBe("server trouble");
    await resetFakeService();
    // The first notice goes away by itself before the second attempt.
    await expect.poll(() => toasts(page), { timeout: 20_000 }).not.toContain("Failed to submit bug report");
    await context.setOffline(true);
    await submit(page).click();
    await expect.poll(() => toasts(page)).toContain("Failed to submit bug report");
    await context.setOffline(false);
    expect(await bugDialog(page).getByRole("textbox").inputValue()).toBe("server trouble");
    expect(await feedbackRequests()).toEqual([]);
  });
});

describe("a reply that never comes", () => {
  const s = useSession({ storage: ENTERED });

  it("fails after 30,000 ms on the page's clock and keeps the text", async () => {
    const { page } = s.current;
    await page.clock.install();
    await boot(s.current);
    await openBugReport(page);
    await scriptFakeService("bug-report", [{ hold: true }]);
    await type(page, "slow service");
    await submit(page).click();
    await expect.poll(async () => (await feedbackRequests()).length).toBe(1);
    await page.clock.fastForward(30_000);
    await expect.poll(() => toasts(page)).toContain("Failed to submit bug report");
    expect(await bugDialog(page).getByRole("textbox").inputValue()).toBe("slow service");
  });
});

describe("signed in, with analytics and error reports denied", () => {
  const s = useSession(() => {
    const preset = () => {
      const d = freshDesktop();
      d.scripts.get_session_token = { value: "session-feedback-1" };
      return d;
    };
    return { storage: DENIED, preset };
  });

  it("the report goes with the bearer token, whatever the telemetry consent", async () => {
    await addFakeSession("session-feedback-1", "user-1");
    const { page } = s.current;
    await boot(s.current);
    await openBugReport(page);
    await type(page, "signed-in report");
    await submit(page).click();
    await expect.poll(() => toasts(page)).toContain("Bug report submitted successfully!");
    const [sent] = await feedbackRequests();
    expect(sent!.authorization).toBe("Bearer session-feedback-1");
  });
});
