// Sizes, icons and the thumbnail of a copy's file list.

export interface PreviewFile {
  assetId: string;
  name: string;
  mimeType?: string | null;
  byteLength?: number;
}

export const FILES_SHOWN = 8;
export const THUMBNAIL_MAX_BYTES = 10_485_760;
const UNITS = ["B", "KB", "MB", "GB", "TB"] as const;
const THUMBNAIL_TYPES = new Set(["image/png", "image/jpeg", "image/gif", "image/webp", "image/avif", "image/bmp"]);

/**
 * A size in units of 1,000. Whole bytes; one decimal below 10 of a larger
 * unit; a value that rounds up to 1,000 is written as 1 of the next unit.
 */
export function formatSize(bytes: number): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes <= 0) return "0 B";
  let unit = 0;
  let value = bytes;
  while (value >= 1000 && unit < UNITS.length - 1) {
    value /= 1000;
    unit++;
  }
  if (unit === 0) return `${Math.round(value)} B`;
  let text = value < 10 ? (Math.round(value * 10) / 10).toFixed(1).replace(/\.0$/, "") : String(Math.round(value));
  if (Number(text) >= 1000 && unit < UNITS.length - 1) {
    unit++;
    text = "1";
  }
  return `${text} ${UNITS[unit]}`;
}

export type FileIconKind = "image" | "video" | "audio" | "pdf" | "archive" | "spreadsheet" | "code" | "text" | "file";

const ARCHIVES = ["zip", "gzip", "x-gzip", "x-tar", "tar", "x-7z-compressed", "7z", "vnd.rar", "x-rar-compressed", "rar", "x-bzip2", "bzip2"];
const SPREADSHEETS = ["text/csv", "application/vnd.ms-excel", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"];
const CODE = [
  "application/json",
  "application/xml",
  "text/xml",
  "text/javascript",
  "application/javascript",
  "application/typescript",
  "text/typescript",
  "application/x-sh",
  "text/x-shellscript",
  "text/html",
  "text/css",
];

export function fileIconKind(mimeType: string | null | undefined): FileIconKind {
  const type = (mimeType ?? "").toLowerCase().split(";")[0]!.trim();
  if (type.startsWith("image/")) return "image";
  if (type.startsWith("video/")) return "video";
  if (type.startsWith("audio/")) return "audio";
  if (type === "application/pdf") return "pdf";
  const [major, minor = ""] = type.split("/");
  if (major === "application" && ARCHIVES.includes(minor)) return "archive";
  if (SPREADSHEETS.includes(type) || type.startsWith("application/vnd.ms-excel")) return "spreadsheet";
  if (CODE.includes(type)) return "code";
  if (major === "text") return "text";
  return "file";
}

const sizeOf = (file: PreviewFile) => (typeof file.byteLength === "number" && Number.isFinite(file.byteLength) ? file.byteLength : 0);

export function totalSize(files: readonly PreviewFile[]): number {
  return files.reduce((sum, f) => sum + Math.max(0, sizeOf(f)), 0);
}

/** The first file that can show as a thumbnail: an image type of 1 byte to 10 MiB. */
export function thumbnailFile(files: readonly PreviewFile[]): PreviewFile | null {
  for (const file of files) {
    const type = (file.mimeType ?? "").toLowerCase();
    const size = sizeOf(file);
    if (THUMBNAIL_TYPES.has(type) && size >= 1 && size <= THUMBNAIL_MAX_BYTES) return file;
  }
  return null;
}

/** The files a copy lists, each with a name and an asset id; others are left out. */
export function previewFiles(value: unknown): PreviewFile[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (f): f is PreviewFile => typeof f === "object" && f !== null && typeof f.name === "string" && typeof f.assetId === "string",
  );
}
