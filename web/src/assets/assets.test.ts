import { existsSync, readFileSync, statSync } from "node:fs";
import { mkdir, writeFile } from "node:fs/promises";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useFakeDesktopWithFiles } from "../../tests/fake-host/unit";
import { HttpRequestError } from "../api/client";
import { createClipboardAssets, DesktopLocalAssets } from "./index";

class HttpError extends HttpRequestError {
  constructor(status: number) {
    super(status, `HTTP ${status}`);
  }
}

const fake = useFakeDesktopWithFiles();
const fsCalls = () => fake.current.calls.filter((c) => c.cmd.startsWith("plugin:fs|"));

async function stage(rel: string, bytes: string) {
  const path = fake.files.data("clipboard", rel);
  await mkdir(path.slice(0, path.lastIndexOf("/")), { recursive: true });
  await writeFile(path, bytes);
}
const copyFile = (copy: string, asset: string) => fake.files.data("clipboard", "copies", copy, asset);

afterEach(() => vi.restoreAllMocks());

describe("DesktopLocalAssets", () => {
  it("adopts a staged image from the staging folder into the copy's folder", async () => {
    await stage("staging/abc.png", "png bytes");
    await new DesktopLocalAssets().adopt("copy1", "asset1", { captureId: null, fileName: "abc.png" });
    expect(readFileSync(copyFile("copy1", "asset1"), "utf8")).toBe("png bytes");
    expect(existsSync(fake.files.data("clipboard/staging/abc.png"))).toBe(false);
    expect(statSync(fake.files.data("clipboard/copies/copy1")).mode & 0o777).toBe(0o700);
    expect(fsCalls().map((c) => [c.cmd, c.args])).toEqual([
      ["plugin:fs|mkdir", { path: fake.files.data("clipboard/copies/copy1"), options: { recursive: true, mode: 0o700 } }],
      ["plugin:fs|rename", { oldPath: fake.files.data("clipboard/staging/abc.png"), newPath: copyFile("copy1", "asset1") }],
    ]);
  });

  it("adopts a capture's file from its capture folder", async () => {
    await stage("cap1/report.pdf", "pdf");
    await new DesktopLocalAssets().adopt("copy1", "a1", { captureId: "cap1", fileName: "report.pdf" });
    expect(readFileSync(copyFile("copy1", "a1"), "utf8")).toBe("pdf");
  });

  it.each([
    ["../x.png staged", "copy1", "a1", null, "../x.png", "Invalid clipboard asset path"],
    ["a blank in a staged name", "copy1", "a1", null, "a b.png", "Invalid staged image name"],
    ["a staged name with a long extension", "copy1", "a1", null, "abc.abcdefghi", "Invalid staged image name"],
    ["a slash in a capture file", "copy1", "a1", "cap", "sub/x", "Invalid clipboard asset path"],
    ["a backslash in a capture file", "copy1", "a1", "cap", "a\\b", "Invalid clipboard asset path"],
    ["the capture folder itself", "copy1", "a1", "cap", ".", "Invalid clipboard asset path"],
    ["an empty file name", "copy1", "a1", "cap", "", "Invalid clipboard asset path"],
    ["a copy id with a dot", "copy.1", "a1", "cap", "x", "Invalid clipboard asset id"],
    ["a 65-symbol asset id", "copy1", "a".repeat(65), "cap", "x", "Invalid clipboard asset id"],
    ["a capture id of ..", "copy1", "a1", "..", "x", "Invalid clipboard asset id"],
  ])("refuses %s before any fs call", async (_name, copy, asset, captureId, fileName, message) => {
    await expect(new DesktopLocalAssets().adopt(copy, asset, { captureId, fileName })).rejects.toThrow(message);
    expect(fsCalls()).toEqual([]);
  });

  it("falls back to copy and remove when the rename fails", async () => {
    await stage("cap1/x", "bytes");
    fake.files.faults.set("plugin:fs|rename", () => "rename: Invalid cross-device link");
    await new DesktopLocalAssets().adopt("copy1", "a1", { captureId: "cap1", fileName: "x" });
    expect(readFileSync(copyFile("copy1", "a1"), "utf8")).toBe("bytes");
    expect(existsSync(fake.files.data("clipboard/cap1/x"))).toBe(false);
    expect(fsCalls().map((c) => c.cmd)).toEqual(["plugin:fs|mkdir", "plugin:fs|rename", "plugin:fs|copy_file", "plugin:fs|remove"]);
  });

  it("passes on the failure of adopting a missing source", async () => {
    const adopt = new DesktopLocalAssets().adopt("copy1", "a1", { captureId: "cap1", fileName: "gone" });
    await expect(adopt).rejects.toMatch(/^copy_file .*\/clipboard\/cap1\/gone: No such file or directory$/);
  });

  it("get and uploadSource give null for a missing asset; put replaces with mode 0600", async () => {
    const local = new DesktopLocalAssets();
    expect(await local.get("copy1", "a1")).toBeNull();
    expect(await local.uploadSource("copy1", "a1")).toBeNull();
    await local.put("copy1", "a1", new Blob(["one"]));
    await local.put("copy1", "a1", new Blob(["two"]));
    expect(await (await local.get("copy1", "a1"))!.text()).toBe("two");
    expect(statSync(copyFile("copy1", "a1")).mode & 0o777).toBe(0o600);
    expect(await local.uploadSource("copy1", "a1")).toEqual({ kind: "handle", handle: "item:copy1/a1" });
  });

  it("releaseCapture and deleteItem remove folders, a missing one included", async () => {
    await stage("cap1/x", "x");
    await stage("copies/copy1/a1", "a");
    const local = new DesktopLocalAssets();
    await local.releaseCapture("cap1");
    await local.deleteItem("copy1");
    await local.releaseCapture("never");
    await local.deleteItem("never");
    expect(existsSync(fake.files.data("clipboard/cap1"))).toBe(false);
    expect(existsSync(fake.files.data("clipboard/copies/copy1"))).toBe(false);
  });

  it("clear removes the clipboard root and the drag-out folder, and succeeds when neither exists", async () => {
    const local = new DesktopLocalAssets();
    await local.clear();
    await stage("copies/c/a", "a");
    await mkdir(`${fake.files.appCache}/drag-out/x`, { recursive: true });
    await local.clear();
    expect(existsSync(fake.files.data("clipboard"))).toBe(false);
    expect(existsSync(`${fake.files.appCache}/drag-out`)).toBe(false);
  });
});

describe("readAsset", () => {
  type Row = {
    name: string;
    signedIn: boolean;
    failures: number[];
    result: string | null;
    downloads: number;
    kept: boolean;
  };
  it.each<Row>([
    { name: "signed out: no request", signedIn: false, failures: [], result: null, downloads: 0, kept: false },
    { name: "signed in: one download, kept", signedIn: true, failures: [], result: "remote", downloads: 1, kept: true },
    { name: "401: null and no retry", signedIn: true, failures: [401], result: null, downloads: 1, kept: false },
    { name: "500 once: one retry", signedIn: true, failures: [500], result: "remote", downloads: 2, kept: true },
  ])("$name", async ({ signedIn, failures, result, downloads, kept }) => {
    const queue = [...failures];
    const fetchAssetBytes = vi.fn(async () => {
      const status = queue.shift();
      if (status !== undefined) throw new HttpError(status);
      return new Blob(["remote"]);
    });
    const assets = createClipboardAssets({ local: new DesktopLocalAssets(), canFetchRemote: () => signedIn, fetchAssetBytes });
    const blob = await assets.readAsset("copy1", "a1");
    expect(blob === null ? null : await blob.text()).toBe(result);
    expect(fetchAssetBytes).toHaveBeenCalledTimes(downloads);
    expect(existsSync(copyFile("copy1", "a1"))).toBe(kept);
    if (kept) {
      await assets.readAsset("copy1", "a1");
      expect(fetchAssetBytes).toHaveBeenCalledTimes(downloads);
    }
  });

  it("two failures pass the second on", async () => {
    const fetchAssetBytes = vi.fn().mockRejectedValueOnce(new HttpError(500)).mockRejectedValueOnce(new HttpError(503));
    const assets = createClipboardAssets({ local: new DesktopLocalAssets(), canFetchRemote: () => true, fetchAssetBytes });
    await expect(assets.readAsset("copy1", "a1")).rejects.toMatchObject({ status: 503 });
  });

  it("a failing keep is logged and the bytes are still given", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    fake.files.faults.set("plugin:fs|write_file", () => "write_file: No space left on device");
    const assets = createClipboardAssets({
      local: new DesktopLocalAssets(),
      canFetchRemote: () => true,
      fetchAssetBytes: async () => new Blob(["remote"]),
    });
    expect(await (await assets.readAsset("copy1", "a1"))!.text()).toBe("remote");
    expect(error).toHaveBeenCalledWith("Clipboard asset could not be kept on this device:", "write_file: No space left on device");
  });

  it("downloads off: a missing asset gives null", async () => {
    const assets = createClipboardAssets({ local: new DesktopLocalAssets(), canFetchRemote: () => true });
    expect(await assets.readAsset("copy1", "a1")).toBeNull();
  });
});

describe("preview URLs and uploads", () => {
  it("makes one URL per copy and asset and revokes them on release", async () => {
    await stage("copies/c1/a1", "x");
    const created = vi.spyOn(URL, "createObjectURL").mockImplementation(() => `blob:${created.mock.calls.length}`);
    const revoked = vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => undefined);
    const assets = createClipboardAssets({ local: new DesktopLocalAssets(), canFetchRemote: () => false });
    const first = await assets.resolvePreviewUrl("c1", "a1");
    expect(await assets.resolvePreviewUrl("c1", "a1")).toBe(first);
    expect(await assets.resolvePreviewUrl("c1", "missing")).toBeNull();
    assets.releasePreviewUrls("c1");
    await Promise.resolve();
    expect(revoked).toHaveBeenCalledWith(first);
    expect(created).toHaveBeenCalledTimes(1);
  });

  it("fails without an uploader", async () => {
    const assets = createClipboardAssets({ local: new DesktopLocalAssets(), canFetchRemote: () => true });
    await expect(assets.uploadItemAssets("c1", [])).rejects.toThrow("Asset uploads are not available on this host");
  });

  it("sends handles for local assets and reports the missing ones", async () => {
    await stage("copies/c1/a1", "abc");
    const uploads = vi.fn(async (_request: unknown) => undefined);
    const assets = createClipboardAssets({ local: new DesktopLocalAssets(), canFetchRemote: () => true, uploads });
    const a1 = { id: "a1", kind: "native" as const, contentType: "text/html", byteLength: 3 };
    const a2 = { ...a1, id: "a2" };
    expect(await assets.uploadItemAssets("c1", [a1, a2])).toEqual({ missingLocally: ["a2"], uploaded: [{ id: "a1", byteLength: 3 }] });
    expect(uploads).toHaveBeenCalledWith({ itemId: "c1", assets: [a1], sources: { a1: { kind: "handle", handle: "item:c1/a1" } } });
    const sealed = await assets.uploadItemAssets("c1", [a1], undefined, async (_id, bytes) => new Uint8Array([...bytes, 0, 0]));
    expect(sealed.uploaded).toEqual([{ id: "a1", byteLength: 5 }]);
    expect(uploads.mock.calls[1]![0]).toMatchObject({
      assets: [{ id: "a1", kind: "native", contentType: "application/octet-stream", byteLength: 5 }],
    });
  });
});
