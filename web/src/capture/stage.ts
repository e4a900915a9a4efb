// The desktop drop port: builds the capture of a drop, stages its bytes in a
// fresh capture folder and hands it to the capture subscribers.
import { type FilePorts } from "../assets/local";
import { describeSkippedFiles } from "../desktop/skipped";
import { fs as hostFs, path as hostPath } from "../host";
import { isAssetId } from "../lib/item";
import { notices as defaultNotices, type Notices } from "../ui/notices";
import { captureDroppedTransfer, NO_SUPPORTED_CONTENT, transferOf, type DropDeps, type DroppedCapture, type Transfer } from "./drop";

export const INVALID_CAPTURE_ID = "Invalid dropped capture id";
export const INVALID_DROPPED_ASSET_ID = "Invalid dropped asset id";
export const NOT_STAGED = "Dropped content could not be staged";

export interface DropPortOptions {
  deps: DropDeps;
  files?: FilePorts;
  notices?: Notices;
}

const isTransfer = (value: DataTransfer | Transfer): value is Transfer => !("getData" in value);

export function createDropTransfer(options: DropPortOptions) {
  const { fs, path } = options.files ?? { fs: hostFs, path: hostPath };
  const notify = options.notices ?? defaultNotices;

  async function stage(captureId: string, bytes: Map<string, Uint8Array>): Promise<void> {
    for (const id of bytes.keys()) if (!isAssetId(id)) throw new Error(INVALID_DROPPED_ASSET_ID);
    const root = (await path.appDataDir()).replace(/\/+$/, "") + "/clipboard";
    const folder = `${root}/${captureId}`;
    // After a local reset the root is gone until the monitor stages again.
    if (!(await fs.exists(root))) await fs.mkdir(root, { mode: 0o700 }).catch(() => undefined);
    await fs.mkdir(folder, { mode: 0o700 });
    try {
      for (const [id, data] of bytes) await fs.writeFile(`${folder}/${id}`, data, { createNew: true, mode: 0o600 });
    } catch (error) {
      await fs.remove(folder, { recursive: true }).catch((e: unknown) => console.error("Could not remove a partly staged drop:", e));
      throw error;
    }
  }

  return (deliver: (capture: DroppedCapture) => void) =>
    async (input: DataTransfer | Transfer): Promise<void> => {
      const result = await captureDroppedTransfer(isTransfer(input) ? input : transferOf(input), options.deps);
      const notice = describeSkippedFiles(result.skipped);
      if (notice) notify.warning(notice);
      const { capture, bytes } = result;
      if (bytes.size === 0 && !capture.text && !capture.richContent) throw new Error(notice ?? NO_SUPPORTED_CONTENT);
      if (!isAssetId(result.captureId)) throw new Error(INVALID_CAPTURE_ID);
      if (bytes.size > 0) {
        try {
          await stage(result.captureId, bytes);
        } catch (error) {
          if (error instanceof Error && error.message === INVALID_DROPPED_ASSET_ID) throw error;
          throw new Error(NOT_STAGED, { cause: error });
        }
      }
      deliver(capture);
    };
}
