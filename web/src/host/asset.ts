// Local files through the shell's asset scheme.

/** The URL that loads the local file at the absolute `path`. */
export function convertAssetSrc(path: string): string {
  return "asset://localhost/" + encodeURIComponent(path);
}
