// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Transfer } from "./drop";
import { installPasteToSave } from "./paste";

const notices = { error: vi.fn(), warning: vi.fn(), info: vi.fn() };
let pasteIn: ReturnType<typeof vi.fn<(t: Transfer) => Promise<void>>>;
let remove: () => void;
let allowed: boolean;

beforeEach(() => {
  document.body.innerHTML = `
    <main id="page"><p id="text">words</p>
      <input id="input"><textarea id="area"></textarea><select id="select"><option>a</option></select>
      <div id="editable" contenteditable="true"><span id="inside">x</span></div>
      <div id="not-editable" contenteditable="false">y</div>
    </main>`;
  pasteIn = vi.fn(async () => undefined);
  allowed = true;
  remove = installPasteToSave({ capabilities: { pasteIn: true }, clipboard: { pasteIn } }, () => allowed, notices);
});
afterEach(() => {
  remove();
  vi.clearAllMocks();
});

/** Dispatches a paste of a text; jsdom has no DataTransfer, so a stand-in carries the flavours. */
function paste(target: string, options: { data?: boolean; handled?: boolean } = {}) {
  const event = new Event("paste", { bubbles: true, cancelable: true }) as ClipboardEvent;
  const flavours: Record<string, string> = { "text/plain": "pasted" };
  Object.defineProperty(event, "clipboardData", {
    value: options.data === false ? null : { files: [], getData: (type: string) => flavours[type] ?? "" },
  });
  const el = document.getElementById(target)!;
  if (options.handled) el.addEventListener("paste", (e) => e.preventDefault(), { once: true });
  el.dispatchEvent(event);
  return event;
}

describe("paste to save", () => {
  it.each([
    ["an input", "input", false],
    ["a text area", "area", false],
    ["a select", "select", false],
    ["an editable element", "editable", false],
    ["inside an editable element", "inside", false],
    ["a non-editable element", "not-editable", true],
    ["the page", "text", true],
  ])("a paste into %s is taken: %s", async (_name, target, taken) => {
    const event = paste(target);
    expect(event.defaultPrevented).toBe(taken);
    expect(pasteIn).toHaveBeenCalledTimes(taken ? 1 : 0);
    if (taken) {
      expect(pasteIn.mock.calls[0]![0]).toEqual({ files: [], text: "pasted", html: null, uriList: null });
      await vi.waitFor(() => expect(notices.info).toHaveBeenCalledWith("Saved to Tandrill"));
    }
  });

  it.each([
    ["already handled", { handled: true }],
    ["without clipboard data", { data: false }],
  ])("a paste %s is left alone", (_name, options) => {
    paste("text", options);
    expect(pasteIn).not.toHaveBeenCalled();
  });

  it("is left alone while capture is not allowed, and gone once removed", () => {
    allowed = false;
    paste("text");
    allowed = true;
    remove();
    paste("text");
    expect(pasteIn).not.toHaveBeenCalled();
  });

  it.each([
    ["its message", new Error("Dropped content could not be staged"), "Dropped content could not be staged"],
    ["the paste notice when it has none", "boom", "Couldn't save what you pasted"],
  ])("a failure is logged and shows %s", async (_name, failure, shown) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    pasteIn.mockRejectedValueOnce(failure);
    paste("text");
    await vi.waitFor(() => expect(notices.error).toHaveBeenCalledWith(shown));
    expect(error).toHaveBeenCalledWith("Paste to save failed:", failure);
    error.mockRestore();
  });

  it("a host without pasteIn installs nothing", () => {
    remove();
    const other = installPasteToSave({ capabilities: { pasteIn: false }, clipboard: { pasteIn } }, () => true, notices);
    paste("text");
    other();
    expect(pasteIn).not.toHaveBeenCalled();
  });
});
