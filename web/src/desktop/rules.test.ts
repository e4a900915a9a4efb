import { describe, expect, it } from "vitest";
import { useFakeDesktop } from "../../tests/fake-host/unit";
import { parseShortcut } from "./shortcut";
import { describeSkippedFiles } from "./skipped";
import { createDesktopUploadTransport, UploadError } from "./upload";

describe("parseShortcut", () => {
  it.each([
    ["CONTROL+SHIFT+V", ["CONTROL", "SHIFT"], "V"],
    ['"SUPER"+"ALT"+"1"', ["SUPER", "ALT"], "1"],
    ["SHIFT+CONTROL+/", ["SHIFT", "CONTROL"], "/"],
  ])("accepts %s", (text, modifiers, key) => {
    expect(parseShortcut(text)).toMatchObject({ modifiers, key, text: text.replaceAll('"', "") });
  });

  it.each([
    ["CONTROL+SPACE+SHIFT"],
    ["CONTROL+V"],
    ["CONTROL+CONTROL+V"],
    ["CONTROL+SHIFT+V+B"],
    ["CONTROL+SHIFT+v"],
    ["CONTROL+META+V"],
    [""],
  ])("refuses %j", (text) => {
    expect(parseShortcut(text)).toBeNull();
  });
});

describe("describeSkippedFiles", () => {
  it.each([
    [{ tooLarge: 1, tooMany: 2 }, "Not saved: 1 file too large (8 MB per file, 32 MB per copy), 2 files over the 128 file limit"],
    [{ unreadable: 3, notFiles: 1 }, "Not saved: 1 file not a regular file, 3 files unreadable"],
    [{ tooLarge: 0, tooMany: 0, notFiles: 0, unreadable: 0 }, undefined],
  ])("%j → %j", (counts, text) => {
    expect(describeSkippedFiles(counts)).toBe(text);
  });
});

describe("UploadError", () => {
  it.each([
    ["status:412", "status", 412, "status:412", "Upload failed with HTTP status 412"],
    ["too_large", "too_large", undefined, "too_large", "Upload is larger than allowed"],
    ["network", "network", undefined, "network", "Upload failed: could not reach the server"],
    ["status:1234", "denied", undefined, "denied", "Upload refused by policy"],
    ["status", "denied", undefined, "denied", "Upload refused by policy"],
    ["what is this", "denied", undefined, "denied", "Upload refused by policy"],
  ])("native code %j → kind %s", (code, kind, status, errorCode, message) => {
    const e = UploadError.fromCode(code);
    expect([e.name, e.kind, e.status, e.code, e.message]).toEqual(["UploadError", kind, status, errorCode, message]);
  });
});

describe("desktop upload transport", () => {
  const fake = useFakeDesktop();
  const ticket = { strategy: "put", method: "PUT", url: "https://b.test/k", contentType: "image/png", headers: { "if-none-match": "*" }, maxBytes: 9 } as const;
  const source = { kind: "handle", handle: "item:c/a" } as const;

  it("describes and puts handle sources, errors by their code", async () => {
    fake.current.script("describe_clipboard_asset", { value: 7 });
    fake.current.script("upload_clipboard_asset", { error: { kind: "string", message: "status:412" } });
    const t = createDesktopUploadTransport();
    expect(await t.describe(source)).toEqual({ byteLength: 7 });
    await expect(t.put({ ...ticket, headers: { ...ticket.headers } }, source)).rejects.toMatchObject({ kind: "status", status: 412 });
    expect(fake.current.callsOf("upload_clipboard_asset")[0]!.args).toEqual({
      source: "item:c/a",
      url: ticket.url,
      contentType: "image/png",
      headers: { "if-none-match": "*" },
      maxBytes: 9,
    });
  });

  it("refuses byte sources before sending anything", async () => {
    const t = createDesktopUploadTransport();
    await expect(t.describe({ kind: "bytes", data: new Uint8Array(1) })).rejects.toMatchObject({ kind: "unsupported_source" });
    expect(fake.current.calls).toEqual([]);
  });

  it("an aborted put fails at once while the native upload goes on", async () => {
    fake.current.script("upload_clipboard_asset", { hold: true });
    const controller = new AbortController();
    const put = createDesktopUploadTransport().put({ ...ticket, headers: {} }, source, { signal: controller.signal });
    await new Promise((r) => setTimeout(r, 0));
    controller.abort();
    await expect(put).rejects.toMatchObject({ kind: "aborted", message: "Upload was aborted" });
    expect(fake.current.heldCommands()).toEqual(["upload_clipboard_asset"]);
    fake.current.release("upload_clipboard_asset", { value: 9 });
  });
});
