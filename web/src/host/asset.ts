// Local files through the shell's asset scheme.
import { shell } from "./shell";

/** The URL that loads the local file at the absolute `path`. */
export function convertAssetSrc(path: string): string {
  return shell().asset + encodeURIComponent(path);
}
