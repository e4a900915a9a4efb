import { describe, expect, it } from "vitest";
import { makeCapabilities } from "../../desktop/capabilities";
import { ALL_SWITCHES_ON } from "../../history/actions/table";
import { historyCatalog } from "../../i18n/history";
import { allowedScreenshotActions, screenshotSettings } from "./settings";

const t = historyCatalog.translator({ locale: "en" });
const withAi = makeCapabilities({ aiActions: true });
const withoutAi = makeCapabilities({ aiActions: false });

describe("the overlay's settings", () => {
  it.each([
    { name: "no AI client", caps: withAi, client: false, switches: ALL_SWITCHES_ON, want: { canExtract: false, canDescribe: false, notice: "Screenshot AI is unavailable in this app." } },
    { name: "no aiActions", caps: withoutAi, client: true, switches: ALL_SWITCHES_ON, want: { canExtract: false, canDescribe: false, notice: "Screenshot AI is unavailable in this app." } },
    { name: "ocr off", caps: withAi, client: true, switches: { ...ALL_SWITCHES_ON, ocr: false }, want: { canExtract: false, canDescribe: true, notice: "Some screenshot AI actions are unavailable for your account." } },
    { name: "describe off", caps: withAi, client: true, switches: { ...ALL_SWITCHES_ON, describeImage: false }, want: { canExtract: true, canDescribe: false, notice: "Some screenshot AI actions are unavailable for your account." } },
    { name: "everything on", caps: withAi, client: true, switches: ALL_SWITCHES_ON, want: { canExtract: true, canDescribe: true, notice: "Sent to Tandrill AI for this request; not stored." } },
  ])("$name", ({ caps, client, switches, want }) => {
    expect(screenshotSettings({ capabilities: caps, switches, hasAiClient: client, signedIn: false }, t)).toEqual(want);
  });
});

describe("the actions a choice may run", () => {
  it.each([
    { name: "everything on", caps: withAi, switches: ALL_SWITCHES_ON, want: { extract: true, describe: true } },
    { name: "no aiActions", caps: withoutAi, switches: ALL_SWITCHES_ON, want: { extract: false, describe: false } },
    { name: "ocr off", caps: withAi, switches: { ...ALL_SWITCHES_ON, ocr: false }, want: { extract: false, describe: true } },
    { name: "describe off", caps: withAi, switches: { ...ALL_SWITCHES_ON, describeImage: false }, want: { extract: true, describe: false } },
  ])("$name", ({ caps, switches, want }) => {
    expect(allowedScreenshotActions(caps, switches)).toEqual(want);
  });

  it("agree with what the overlay offers once a client exists", () => {
    for (const switches of [ALL_SWITCHES_ON, { ...ALL_SWITCHES_ON, ocr: false }, { ...ALL_SWITCHES_ON, describeImage: false }]) {
      const offered = screenshotSettings({ capabilities: withAi, switches, hasAiClient: true, signedIn: false }, t);
      const allowed = allowedScreenshotActions(withAi, switches);
      expect([offered.canExtract, offered.canDescribe]).toEqual([allowed.extract, allowed.describe]);
    }
  });
});
