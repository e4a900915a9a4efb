// Burns the overlay's markup into the cropped screenshot: the main window
// calls this after the crop, with the same drawing routine the overlay used.
import { drawAnnotations } from "./draw/draw";
import type { Markup } from "./model/annotations";

/**
 * Draws `markup` onto the PNG `png` (the crop of `markup.selection`) and
 * encodes the result as PNG. The selection maps onto the whole image.
 */
export async function renderMarkup(png: Uint8Array | ArrayBuffer, markup: Markup): Promise<Uint8Array> {
  const bytes = png instanceof Uint8Array ? png : new Uint8Array(png);
  const bitmap = await createImageBitmap(new Blob([bytes as BlobPart], { type: "image/png" }));
  try {
    const canvas = document.createElement("canvas");
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new Error("Canvas is unavailable");
    ctx.drawImage(bitmap, 0, 0);
    const { selection } = markup;
    const scaleX = bitmap.width / selection.width;
    const scaleY = bitmap.height / selection.height;
    ctx.setTransform(scaleX, 0, 0, scaleY, -selection.x * scaleX, -selection.y * scaleY);
    ctx.beginPath();
    ctx.rect(selection.x, selection.y, selection.width, selection.height);
    ctx.clip();
    drawAnnotations(ctx, markup.annotations, {
      source: { image: bitmap, originX: selection.x, originY: selection.y, scaleX, scaleY },
      selectedId: null,
    });
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
    if (!blob) throw new Error("The annotated screenshot could not be encoded");
    return new Uint8Array(await blob.arrayBuffer());
  } finally {
    bitmap.close();
  }
}
