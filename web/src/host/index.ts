// The page side of the desktop shell.
import { invoke } from "./invoke";

export { invoke, type Bytes, type InvokeArgs } from "./invoke";
export { listen, type ListenOptions, type ShellEvent, type UnlistenFn } from "./event";
export { Channel } from "./channel";
export { convertAssetSrc } from "./asset";
export { platform } from "./shell";
export { currentWindow, type CurrentWindow } from "./window";
export { installDragRegion, startsDrag } from "./drag";

export const app = {
  getName: () => invoke<string>("plugin:app|name"),
  getVersion: () => invoke<string>("plugin:app|version"),
  getIdentifier: () => invoke<string>("plugin:app|identifier"),
};

export const path = {
  appDataDir: () => invoke<string>("plugin:path|resolve_directory", { directory: "AppData" }),
  appCacheDir: () => invoke<string>("plugin:path|resolve_directory", { directory: "AppCache" }),
  join: (...paths: string[]) => invoke<string>("plugin:path|join", { paths }),
};

export * as fs from "./fs";
export { openUrl } from "./opener";
