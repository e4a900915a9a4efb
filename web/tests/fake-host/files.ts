// The shell's path and file-system plugins over a real temporary folder that
// stands for the application data and cache folders. Argument shapes, modes
// and error texts follow the native plugin; the scopes come from the same
// capability data the shell compiles in. Symlinks and canonical paths stay
// the native plugin's concern (its own tests cover them).
import { constants } from "node:fs";
import * as fsp from "node:fs/promises";
import { join, posix } from "node:path";
import capabilityData from "../../../src/context/capabilities.json" with { type: "json" };

export interface FsAnswer {
  status: number;
  body: unknown;
  bytes?: Uint8Array;
}

/** A fault a test injects: the text the command fails with, or undefined to run it. */
export type FsFault = (args: Record<string, unknown>, call: number) => string | undefined;

const ERRNO_TEXT: Record<string, string> = {
  EEXIST: "File exists",
  ENOENT: "No such file or directory",
  ENOTDIR: "Not a directory",
  ENOTEMPTY: "Directory not empty",
  EISDIR: "Is a directory",
  EACCES: "Permission denied",
  EPERM: "Operation not permitted",
  EXDEV: "Invalid cross-device link",
};

function errnoText(error: unknown): string {
  const code = (error as { code?: string }).code ?? "";
  return ERRNO_TEXT[code] ?? String((error as Error).message ?? error);
}

/** The window "main"'s allow patterns per fs command. */
function fsScopes(): Map<string, string[]> {
  const out = new Map<string, string[]>();
  for (const cap of capabilityData.capabilities) {
    if (!cap.windows.includes("main")) continue;
    for (const p of cap.permissions as (string | { identifier: string; allow?: { path?: string }[] })[]) {
      if (typeof p === "string") continue;
      const m = /^fs:allow-(.+)$/.exec(p.identifier);
      if (!m) continue;
      const cmd = m[1]!.replaceAll("-", "_");
      const list = out.get(cmd) ?? [];
      for (const a of p.allow ?? []) if (typeof a.path === "string") list.push(a.path);
      out.set(cmd, list);
    }
  }
  return out;
}

/** Absolute, no "..", no NUL; "." and repeated or trailing separators dropped. */
function normal(path: string): string[] | null {
  if (path === "" || path.includes("\0") || !path.startsWith("/")) return null;
  const parts = path.split("/").filter((p) => p !== "" && p !== ".");
  if (parts.includes("..")) return null;
  return parts;
}

function belowOrEqual(root: string[], path: string[], strictly: boolean): boolean {
  if (path.length < root.length) return false;
  for (let i = 0; i < root.length; i++) if (root[i] !== path[i]) return false;
  return strictly ? path.length > root.length : path.length === root.length;
}

export class FakeFiles {
  readonly appData: string;
  readonly appCache: string;
  private readonly scopes = fsScopes();
  readonly faults = new Map<string, FsFault>();
  private readonly counts = new Map<string, number>();

  constructor(readonly root: string) {
    this.appData = join(root, "data");
    this.appCache = join(root, "cache");
  }

  async prepare(): Promise<void> {
    await fsp.mkdir(this.appData, { recursive: true, mode: 0o700 });
    await fsp.mkdir(this.appCache, { recursive: true, mode: 0o700 });
  }

  /** A path under the app data folder, for the test's own checks. */
  data(...rel: string[]): string {
    return join(this.appData, ...rel);
  }

  handles(cmd: string): boolean {
    return cmd.startsWith("plugin:fs|") || cmd.startsWith("plugin:path|");
  }

  private allowed(cmd: string, path: string): boolean {
    const p = normal(path);
    if (!p) return false;
    for (const pattern of this.scopes.get(cmd) ?? []) {
      let expanded = pattern.replace(/^\$APPDATA(?=\/|$)/, this.appData).replace(/^\$APPCACHE(?=\/|$)/, this.appCache);
      const tree = expanded.endsWith("/**");
      if (tree) expanded = expanded.slice(0, -3);
      const root = normal(expanded);
      if (root && belowOrEqual(root, p, tree)) return true;
    }
    return false;
  }

  async handle(cmd: string, args: Record<string, unknown>, bytes: Uint8Array): Promise<FsAnswer> {
    try {
      const n = (this.counts.get(cmd) ?? 0) + 1;
      this.counts.set(cmd, n);
      const fault = this.faults.get(cmd)?.(args, n);
      if (fault !== undefined) return { status: 400, body: fault };
      return await this.run(cmd, args, bytes);
    } catch (error) {
      if (typeof error === "string") return { status: 400, body: error };
      throw error;
    }
  }

  private str(args: Record<string, unknown>, name: string, cmd: string): string {
    const v = args[name];
    if (v === undefined) throw `invalid args \`${name}\` for command \`${cmd}\`: missing field \`${name}\``;
    if (typeof v !== "string") throw `invalid args \`${name}\` for command \`${cmd}\`: invalid type, expected a string`;
    return v;
  }

  private async run(full: string, args: Record<string, unknown>, bytes: Uint8Array): Promise<FsAnswer> {
    const ok = (body: unknown = null): FsAnswer => ({ status: 200, body });
    if (full === "plugin:path|resolve_directory") {
      const d = args.directory;
      if (d === "AppData") return ok(this.appData);
      if (d === "AppCache") return ok(this.appCache);
      throw `unknown variant \`${String(d)}\`, expected one of \`AppData\`, \`AppCache\``;
    }
    if (full === "plugin:path|join") {
      const parts = args.paths;
      if (!Array.isArray(parts) || parts.some((p) => typeof p !== "string")) throw "invalid args `paths` for command `join`";
      let acc = "";
      for (const p of parts as string[]) acc = p.startsWith("/") ? p : acc === "" ? p : `${acc}/${p}`;
      return ok(acc === "" ? "" : posix.normalize(acc));
    }
    const cmd = full.slice("plugin:fs|".length);
    const failed = (path: string, error: unknown) => `${cmd} ${path}: ${errnoText(error)}`;
    const check = (path: string) => {
      if (!this.allowed(cmd, path)) throw `forbidden path: ${path}`;
    };
    const options = (typeof args.options === "object" && args.options !== null ? args.options : {}) as Record<string, unknown>;
    const flag = (name: string, fallback: boolean) => (typeof options[name] === "boolean" ? (options[name] as boolean) : fallback);
    const mode = typeof options.mode === "number" && Number.isInteger(options.mode) && options.mode >= 0 ? options.mode & 0o7777 : undefined;

    if (cmd === "rename" || cmd === "copy_file") {
      const from = this.str(args, cmd === "rename" ? "oldPath" : "fromPath", cmd);
      const to = this.str(args, cmd === "rename" ? "newPath" : "toPath", cmd);
      check(from);
      check(to);
      if (cmd === "rename") {
        await fsp.rename(from, to).catch((e: unknown) => {
          throw failed(from, e);
        });
        return ok();
      }
      const data = await fsp.readFile(from).catch((e: unknown) => {
        throw failed(from, e);
      });
      await fsp.writeFile(to, data, { mode: 0o600 }).catch((e: unknown) => {
        throw failed(to, e);
      });
      return ok();
    }

    const path = this.str(args, "path", cmd);
    check(path);
    switch (cmd) {
      case "exists":
        return ok(await fsp.stat(path).then(() => true, () => false));
      case "mkdir": {
        if (!flag("recursive", false)) {
          await fsp.mkdir(path, { mode: mode ?? 0o700 }).catch((e: unknown) => {
            throw failed(path, e);
          });
          if (mode !== undefined) await fsp.chmod(path, mode);
          return ok();
        }
        const parts = normal(path)!;
        let acc = "";
        for (const part of parts) {
          acc += "/" + part;
          const st = await fsp.stat(acc).catch(() => null);
          if (st) {
            if (!st.isDirectory()) throw failed(path, { code: "ENOTDIR" });
            continue;
          }
          await fsp.mkdir(acc, { mode: mode ?? 0o700 }).catch((e: unknown) => {
            if ((e as { code?: string }).code !== "EEXIST") throw failed(path, e);
          });
          if (mode !== undefined) await fsp.chmod(acc, mode);
        }
        return ok();
      }
      case "remove": {
        if (flag("recursive", false)) {
          await fsp.rm(path, { recursive: true, force: true }).catch((e: unknown) => {
            throw failed(path, e);
          });
          return ok();
        }
        const st = await fsp.lstat(path).catch((e: unknown) => {
          throw failed(path, e);
        });
        await (st.isDirectory() ? fsp.rmdir(path) : fsp.unlink(path)).catch((e: unknown) => {
          throw failed(path, e);
        });
        return ok();
      }
      case "read_file": {
        const data = await fsp.readFile(path).catch((e: unknown) => {
          throw failed(path, e);
        });
        return { status: 200, body: null, bytes: new Uint8Array(data) };
      }
      case "write_file": {
        const append = flag("append", false);
        const createNew = flag("createNew", false);
        const create = flag("create", true) || createNew;
        let flags = constants.O_WRONLY;
        if (create) flags |= constants.O_CREAT;
        if (createNew) flags |= constants.O_CREAT | constants.O_EXCL;
        flags |= append ? constants.O_APPEND : constants.O_TRUNC;
        const handle = await fsp.open(path, flags, mode ?? 0o600).catch((e: unknown) => {
          throw failed(path, e);
        });
        try {
          if (mode !== undefined && create) await handle.chmod(mode);
          await handle.write(bytes);
        } catch (e) {
          throw failed(path, e);
        } finally {
          await handle.close();
        }
        return ok();
      }
      default:
        throw `the fake host does not run plugin:fs|${cmd}`;
    }
  }
}
