// Consent-gated telemetry on the real main page: with consent unknown nothing
// leaves and no backend chunk loads; with consent granted the events and an
// error report reach the fake service, scrubbed, until another page of the
// same profile withdraws consent.
import type { Page } from "playwright-core";
import { beforeEach, describe, expect, it } from "vitest";
import { fakeServiceLog, resetFakeService, type FakeRequest } from "../../../../tests/fake-service/control.mjs";
import { origin, useSession, type Session } from "../harness";

const ENTERED = { "tandrill.entry": '"local"', shortcut: '"CONTROL+SHIFT+V"' };
const GRANTED = {
  ...ENTERED,
  "tandrill.consent.analytics.v2": '"granted"',
  "tandrill.consent.errorReporting": '"granted"',
};
const CREATED = "2026-12-27T09:00:00.000Z";
const WRITE_OK = { value: { fidelity: "plain", missingTypes: [] } };
const CANARY = "canary-3Fz9";
const ALLOWED = new Set([
  "desktop_version",
  "desktop_platform",
  "desktop_auto_update",
  "previous_version",
  "to_version",
  "result",
  "reason",
  "stage",
  "host",
  "outcome",
  "kept",
  "missing",
  "action",
  "setting",
  "enabled",
  "country_code",
  "token",
  "distinct_id",
  "$process_person_profile",
  "$geoip_disable",
]);

const copy = (id: string) => ({
  id,
  text: `${CANARY} in /home/ana/notes.txt`,
  image: null,
  createdAt: CREATED,
  updatedAt: CREATED,
  contentType: "text",
  subType: null,
  richContent: null,
  files: null,
  collectionId: null,
});

const isTelemetry = (r: FakeRequest) => r.route.startsWith("t/") || /^\d+\/envelope\/$/.test(r.route);
const events = async () =>
  (await fakeServiceLog()).filter((r) => r.route === "t/e").map((r) => r.body as { event: string; properties: Record<string, unknown> });
const envelopes = async () => (await fakeServiceLog()).filter((r) => /^\d+\/envelope\/$/.test(r.route));

/** The chunks of the two backends that the page asked for. */
function watchBackendChunks(page: Page): string[] {
  const seen: string[] = [];
  page.on("request", (r) => {
    if (/(analytics|error)-backend-[^/]*\.js$/.test(r.url())) seen.push(r.url());
  });
  return seen;
}

async function openWindow(s: Session) {
  s.fake.items.seed([copy("a")] as never);
  s.fake.script("recopy_clipboard_item", WRITE_OK).script("select_clipboard_item", WRITE_OK).script("hide_window", { value: null });
  await s.page.goto(`${origin()}/index.html`);
  await s.page.waitForSelector('article[data-item-id="a"]');
}

async function copyCard(s: Session) {
  const before = s.fake.callsOf("recopy_clipboard_item").length;
  await s.page.locator('article[data-item-id="a"] [data-action="menu"]').click();
  await s.page.getByRole("menu", { name: "Item actions" }).locator('[data-action="copy"]').click();
  await expect.poll(() => s.fake.callsOf("recopy_clipboard_item").length).toBe(before + 1);
}

/** Throws from a task of the page, as an uncaught error; the harness is told it was meant. */
async function throwInPage(s: Session, page: Page = s.page) {
  const seen = s.errors.length;
  await page.evaluate(
    (canary) =>
      void setTimeout(() => {
        throw new Error(`Failed to read "${canary}" at /home/ana/secret/${canary}.txt`);
      }),
    CANARY,
  );
  await expect.poll(() => s.errors.length).toBe(seen + 1);
  s.errors.splice(seen, 1);
}

beforeEach(() => resetFakeService());

describe("consent unknown", () => {
  const s = useSession({ storage: ENTERED });

  it("a copy and an uncaught error send nothing, and no backend chunk is requested", async () => {
    const chunks = watchBackendChunks(s.current.page);
    await openWindow(s.current);
    await copyCard(s.current);
    await throwInPage(s.current);
    expect((await fakeServiceLog()).filter(isTelemetry)).toEqual([]);
    expect(chunks).toEqual([]);
  });
});

describe("consent granted", () => {
  const s = useSession({ storage: GRANTED });

  it("sends the copy's event with allowed properties only and a scrubbed report; denial from another page stops both", async () => {
    const chunks = watchBackendChunks(s.current.page);
    await openWindow(s.current);
    await copyCard(s.current);
    await expect.poll(async () => (await events()).map((e) => e.event)).toContain("item_copied");
    const copied = (await events()).find((e) => e.event === "item_copied")!;
    expect(Object.keys(copied.properties).filter((k) => !ALLOWED.has(k))).toEqual([]);
    expect(copied.properties).toMatchObject({ outcome: "full", desktop_platform: "linux", country_code: "DE" });

    await throwInPage(s.current);
    await expect.poll(envelopes).toHaveLength(1);
    const [report] = await envelopes();
    expect(report!.url).toMatch(/^\/api\/42\/envelope\/\?sentry_key=testkey&sentry_version=7$/);
    const event = (report!.body as { event: { level: string; exception: { values: { value: string }[] } } }).event;
    expect(event.level).toBe("fatal");
    expect(event.exception.values[0]!.value).toBe('Failed to read "[text]" at [path]');
    for (const r of (await fakeServiceLog()).filter(isTelemetry)) {
      expect(JSON.stringify([r.url, r.headers, r.raw])).not.toMatch(new RegExp(`${CANARY}|/home/ana`));
      expect(r.cookie).toBeNull();
      expect(r.headers.referer).toBeUndefined();
    }
    expect(chunks.length).toBeGreaterThanOrEqual(2);

    const other = await s.current.openPage();
    await other.goto(`${origin()}/favicon.svg`);
    await other.evaluate(() => {
      localStorage.setItem("tandrill.consent.analytics.v2", '"denied"');
      localStorage.setItem("tandrill.consent.errorReporting", '"denied"');
    });
    const sent = (await fakeServiceLog()).filter(isTelemetry).length;
    // The first page hears the change through its "storage" event.
    await expect
      .poll(() => s.current.page.evaluate(() => localStorage.getItem("tandrill.consent.analytics.v2")))
      .toBe('"denied"');
    await copyCard(s.current);
    await throwInPage(s.current);
    await s.current.page.evaluate(() => new Promise((ok) => setTimeout(ok, 0)));
    expect((await fakeServiceLog()).filter(isTelemetry)).toHaveLength(sent);
  });
});
