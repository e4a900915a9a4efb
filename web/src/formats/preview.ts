import type { FormatPreview, FormatRegistry, FormatRenderProps } from "./registry";
import { formatTypes } from "./handlers";

export interface RichItemPreview {
  main: FormatPreview | null;
  supplementary: FormatPreview[];
  /** The item's images still to show below the main preview. */
  images: string[];
}

/**
 * The previews of one rich item. The handlers are tried from the last to the
 * first, so a handler that builds on another (Word on HTML) is asked before
 * it; the first one that renders gives the main view and captions gather
 * beside it.
 */
export function richItemPreview(registry: FormatRegistry, props: FormatRenderProps): RichItemPreview {
  const types = formatTypes(props.item);
  let main: FormatPreview | null = null;
  const supplementary: FormatPreview[] = [];
  for (let i = registry.handlers.length - 1; i >= 0; i--) {
    const handler = registry.handlers[i]!;
    if (!handler.Render || !handler.matches(types, props.item)) continue;
    const preview = handler.Render(props);
    if (!preview) continue;
    if (preview.supplementary) supplementary.push(preview);
    else if (!main) main = preview;
  }
  const consumed = new Set(main?.consumedAssetIds ?? []);
  const images = main?.embedsImages ? [] : (props.item.images ?? []).filter((id) => !consumed.has(id));
  return { main, supplementary, images };
}
