// The shell's file-system commands. Paths are absolute; the native side
// admits only those inside the folders the window was granted.
import { type Bytes, invoke } from "./invoke";

export interface MkdirOptions {
  recursive?: boolean;
  mode?: number;
}
export interface RemoveOptions {
  recursive?: boolean;
}
export interface WriteFileOptions {
  create?: boolean;
  createNew?: boolean;
  append?: boolean;
  mode?: number;
}
export interface OpenOptions extends WriteFileOptions {
  read?: boolean;
  write?: boolean;
  truncate?: boolean;
}

const withOptions = <T extends object>(args: Record<string, unknown>, options?: T) =>
  options === undefined ? args : { ...args, options };

/** An open file; `close` releases it on the native side. */
export class FileHandle {
  constructor(readonly rid: number) {}

  /** Writes all of `data`; gives the number of bytes written. */
  write(data: Bytes): Promise<number> {
    return invoke<number>("plugin:fs|write", data, { rid: this.rid });
  }

  close(): Promise<void> {
    return invoke<void>("plugin:resources|close", { rid: this.rid });
  }
}

export const exists = (path: string) => invoke<boolean>("plugin:fs|exists", { path });
export const mkdir = (path: string, options?: MkdirOptions) =>
  invoke<void>("plugin:fs|mkdir", withOptions({ path }, options));
export const remove = (path: string, options?: RemoveOptions) =>
  invoke<void>("plugin:fs|remove", withOptions({ path }, options));
export const rename = (oldPath: string, newPath: string) => invoke<void>("plugin:fs|rename", { oldPath, newPath });
export const copyFile = (fromPath: string, toPath: string) =>
  invoke<void>("plugin:fs|copy_file", { fromPath, toPath });
export async function readFile(path: string): Promise<Uint8Array> {
  return new Uint8Array(await invoke<ArrayBuffer>("plugin:fs|read_file", { path }));
}
export const writeFile = (path: string, data: Bytes, options?: WriteFileOptions) =>
  invoke<void>("plugin:fs|write_file", data, withOptions({ path }, options));
export async function open(path: string, options: OpenOptions): Promise<FileHandle> {
  return new FileHandle(await invoke<number>("plugin:fs|open", { path, options }));
}
