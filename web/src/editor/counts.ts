// Word and character counts of the plain text: the platform's segmenter
// when there is one (word-like segments, grapheme clusters), else runs of
// letters and digits and code points.

export interface Counts {
  words: number;
  characters: number;
}

type SegmenterLike = new (
  locale: string | undefined,
  options: { granularity: "word" | "grapheme" },
) => { segment(text: string): Iterable<{ isWordLike?: boolean }> };

/** `segmenter` null: count as a platform without one does. */
export function countText(
  text: string,
  segmenter: SegmenterLike | null = (Intl as { Segmenter?: SegmenterLike }).Segmenter ?? null,
): Counts {
  if (segmenter) {
    let words = 0;
    for (const s of new segmenter(undefined, { granularity: "word" }).segment(text)) if (s.isWordLike) words++;
    let characters = 0;
    for (const _ of new segmenter(undefined, { granularity: "grapheme" }).segment(text)) characters++;
    return { words, characters };
  }
  const words = text.match(/[\p{L}\p{N}]+/gu)?.length ?? 0;
  return { words, characters: Array.from(text).length };
}
