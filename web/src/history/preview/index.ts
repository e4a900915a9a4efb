export { ItemPreview, TextView, type ItemPreviewProps } from "./ItemPreview";
export { formatSize, fileIconKind, thumbnailFile } from "./files";
export { imageSource } from "./image-source";
export { isAllowedMarkdownImage } from "./markdown-image";
export { LinkPreviewCard, LinkPreviewOrigin, parseLinkPreview } from "./link-preview";
export { codePointPrefix, PREVIEW_CODE_POINTS } from "./text-limit";
