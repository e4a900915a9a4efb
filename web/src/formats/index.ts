import { FORMAT_HANDLERS } from "./handlers";
import { buildFormatRegistry, parseEnabledFormats, type FormatRegistry } from "./registry";

export { FORMAT_HANDLERS, formatTypes } from "./handlers";
export { buildHtmlPreview, type HtmlPreview } from "./html-preview";
export { richItemPreview, type RichItemPreview } from "./preview";
export {
  buildFormatRegistry,
  parseEnabledFormats,
  type FormatHandler,
  type FormatPreview,
  type FormatRegistry,
  type FormatRenderProps,
} from "./registry";

/** The registry of the desktop: every handler, disabled ones reported on the console. */
export function createDefaultFormatRegistry(list?: string | null, warn: (message: string) => void = console.warn): FormatRegistry {
  return buildFormatRegistry(FORMAT_HANDLERS, parseEnabledFormats(list), warn);
}
