// The Dialog parts on the fixture page.
import { beforeEach, expect, it } from "vitest";
import { origin, useSession } from "./harness";

const s = useSession();
beforeEach(async () => {
  await s.current.page.goto(`${origin()}/fixtures/dialog.html`);
});
const isOpen = (id: string) => s.current.page.evaluate((i) => (document.getElementById(i) as HTMLDialogElement).open, id);

it("Layout labels the dialog by its title, and Close closes it", async () => {
  const { page } = s.current;
  await page.click("#open-plain");
  const dialog = page.getByRole("dialog", { name: "Plain title" });
  await expect.poll(() => dialog.isVisible()).toBe(true);
  await dialog.getByRole("button", { name: "Close dialog" }).click();
  await expect.poll(() => isOpen("plain")).toBe(false);
});

it("Close runs the caller's handler and stays open when it prevented the default", async () => {
  const { page } = s.current;
  await page.click("#open-keep");
  await page.locator("#keep").getByRole("button", { name: "Close dialog" }).click();
  expect(await page.textContent("#log")).toBe("clicked");
  expect(await isOpen("keep")).toBe(true);
});

it("a click on the Backdrop closes the dialog", async () => {
  const { page } = s.current;
  await page.click("#open-plain");
  await page.mouse.click(5, 5);
  await expect.poll(() => isOpen("plain")).toBe(false);
});
