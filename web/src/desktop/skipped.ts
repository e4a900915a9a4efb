// The warning for dropped or pasted files that were not saved.

export interface SkippedFileCounts {
  tooLarge?: number;
  tooMany?: number;
  notFiles?: number;
  unreadable?: number;
}

const PARTS: [keyof SkippedFileCounts, string][] = [
  ["tooLarge", " too large (8 MB per file, 32 MB per copy)"],
  ["tooMany", " over the 128 file limit"],
  ["notFiles", " not a regular file"],
  ["unreadable", " unreadable"],
];

export function describeSkippedFiles(counts: SkippedFileCounts | null | undefined): string | undefined {
  const parts: string[] = [];
  for (const [key, text] of PARTS) {
    const n = counts?.[key];
    if (typeof n !== "number" || !(n > 0)) continue;
    parts.push(`${n} ${n === 1 ? "file" : "files"}${text}`);
  }
  return parts.length ? `Not saved: ${parts.join(", ")}` : undefined;
}
