// The copy folders on disk: captured files move into them, previews and
// uploads read them, deletes remove them. Every path is built here, after its
// ids and names have passed the checks, so no page input reaches the shell's
// file system unchecked.
import { fs as hostFs, path as hostPath } from "../host";
import { isAssetId } from "../lib/item";

export const INVALID_ASSET_ID = "Invalid clipboard asset id";
export const INVALID_ASSET_PATH = "Invalid clipboard asset path";
export const INVALID_STAGED_NAME = "Invalid staged image name";

const STAGED_NAME = /^[A-Za-z0-9_-]{1,64}(?:\.[A-Za-z0-9]{1,8})?$/;
const MISSING = "No such file or directory";

export interface AdoptSource {
  captureId: string | null;
  fileName: string;
}

export interface UploadHandle {
  kind: "handle";
  handle: string;
}

/** The host's local asset store. */
export interface LocalAssets {
  adopt(copyId: string, assetId: string, source: AdoptSource): Promise<void>;
  releaseCapture(captureId: string): Promise<void>;
  put(copyId: string, assetId: string, blob: Blob): Promise<void>;
  get(copyId: string, assetId: string): Promise<Blob | null>;
  uploadSource(copyId: string, assetId: string): Promise<UploadHandle | null>;
  deleteItem(copyId: string): Promise<void>;
  clear(): Promise<void>;
}

export interface FilePorts {
  fs: Pick<typeof hostFs, "exists" | "mkdir" | "remove" | "rename" | "copyFile" | "readFile" | "writeFile">;
  path: Pick<typeof hostPath, "appDataDir" | "appCacheDir">;
}

export function checkId(id: unknown): string {
  if (typeof id !== "string" || !isAssetId(id)) throw new Error(INVALID_ASSET_ID);
  return id;
}

/** A file name inside a capture folder. "" and "." would name the folder itself. */
export function checkFileName(name: unknown): string {
  if (typeof name !== "string" || name === "" || name === "." || name.includes("/") || name.includes("\\") || name.includes(".."))
    throw new Error(INVALID_ASSET_PATH);
  return name;
}

/** Checks every id and name of an adoption; gives the capture id (null: the staging folder). */
export function checkAdoption(copyId: string, assetId: string, source: AdoptSource): { captureId: string | null; fileName: string } {
  checkId(copyId);
  checkId(assetId);
  const captureId = source.captureId === null ? null : checkId(source.captureId);
  const fileName = checkFileName(source.fileName);
  if (captureId === null && !STAGED_NAME.test(fileName)) throw new Error(INVALID_STAGED_NAME);
  return { captureId, fileName };
}

/** Whether a rejection of the shell's file system says the path does not exist. */
export function isMissing(error: unknown): boolean {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : "";
  return text.endsWith(MISSING);
}

export class DesktopLocalAssets implements LocalAssets {
  private dataDir: Promise<string> | undefined;
  private cacheDir: Promise<string> | undefined;
  private readonly fs: FilePorts["fs"];
  private readonly path: FilePorts["path"];

  constructor(ports: FilePorts = { fs: hostFs, path: hostPath }) {
    this.fs = ports.fs;
    this.path = ports.path;
  }

  private async data(...rel: string[]): Promise<string> {
    this.dataDir ??= this.path.appDataDir().catch((error: unknown) => {
      this.dataDir = undefined;
      throw error;
    });
    return [(await this.dataDir).replace(/\/+$/, ""), "clipboard", ...rel].join("/");
  }

  private async dragOut(): Promise<string> {
    this.cacheDir ??= this.path.appCacheDir().catch((error: unknown) => {
      this.cacheDir = undefined;
      throw error;
    });
    return (await this.cacheDir).replace(/\/+$/, "") + "/drag-out";
  }

  /** Removes a folder tree; one that is already gone counts as removed. */
  private async removeTree(path: string): Promise<void> {
    try {
      await this.fs.remove(path, { recursive: true });
    } catch (error) {
      if (!isMissing(error)) throw error;
    }
  }

  async adopt(copyId: string, assetId: string, source: AdoptSource): Promise<void> {
    const { captureId, fileName } = checkAdoption(copyId, assetId, source);
    const from = await this.data(captureId ?? "staging", fileName);
    const folder = await this.data("copies", copyId);
    const to = `${folder}/${assetId}`;
    await this.fs.mkdir(folder, { recursive: true, mode: 0o700 });
    try {
      await this.fs.rename(from, to);
    } catch {
      // A rename can fail across file systems; a copy then does the move.
      await this.fs.copyFile(from, to);
      await this.fs.remove(from);
    }
  }

  async releaseCapture(captureId: string): Promise<void> {
    checkId(captureId);
    await this.removeTree(await this.data(captureId));
  }

  async put(copyId: string, assetId: string, blob: Blob): Promise<void> {
    checkId(copyId);
    checkId(assetId);
    const folder = await this.data("copies", copyId);
    const bytes = new Uint8Array(await blob.arrayBuffer());
    await this.fs.mkdir(folder, { recursive: true, mode: 0o700 });
    await this.fs.writeFile(`${folder}/${assetId}`, bytes, { mode: 0o600 });
  }

  async get(copyId: string, assetId: string): Promise<Blob | null> {
    checkId(copyId);
    checkId(assetId);
    try {
      const bytes = await this.fs.readFile(await this.data("copies", copyId, assetId));
      return new Blob([bytes as BlobPart]);
    } catch (error) {
      if (isMissing(error)) return null;
      throw error;
    }
  }

  async uploadSource(copyId: string, assetId: string): Promise<UploadHandle | null> {
    checkId(copyId);
    checkId(assetId);
    if (!(await this.fs.exists(await this.data("copies", copyId, assetId)))) return null;
    return { kind: "handle", handle: `item:${copyId}/${assetId}` };
  }

  async deleteItem(copyId: string): Promise<void> {
    checkId(copyId);
    await this.removeTree(await this.data("copies", copyId));
  }

  async clear(): Promise<void> {
    const root = await this.data();
    if (await this.fs.exists(root)) await this.fs.remove(root, { recursive: true });
    const dragOut = await this.dragOut();
    if (await this.fs.exists(dragOut)) await this.fs.remove(dragOut, { recursive: true });
  }
}
