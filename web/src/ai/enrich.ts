// Automatic tags and type of a new copy, asked of the AI service after the
// copy is stored and applied to the local store only if the copy is unchanged.
import type { Item } from "../lib/item";
import type { FormatRegistry } from "../formats/registry";
import { z } from "../lib/schema";
import { statusOf, type AiClient, type EnrichmentInput } from "./client";
import { MAX_AI_IMAGE_BYTES, dataUrlOf, imageAssetIds, readAiImage, type ReadAsset } from "./images";
import { buildAiProjection, hasReadableProjection } from "./projection";

export const ENRICH_TEXT_LIMIT = 16_000;
const MAX_IMAGES = 4;
const MAX_TOTAL_IMAGE_BYTES = 2_097_152;

const classifyAnswer = z.object({ type: z.string().nullable() });
const enrichAnswer = z.object({ language: z.string().nullable().optional(), tags: z.array(z.string()) });

export interface EnrichmentDeps {
  /** The client of the current session, or null when enrichment is off (switch, setting, consent, session). */
  client(): AiClient | null;
  registry: FormatRegistry;
  getItem(itemId: string, signal?: AbortSignal): Promise<Item>;
  readAsset: ReadAsset;
  apply(input: EnrichmentInput): Promise<void>;
  beingTagged: { add(itemId: string): void; remove(itemId: string): void };
  /** Re-reads consent after a 403; true when it is still granted. */
  refreshConsent(): Promise<boolean>;
  signal?: () => AbortSignal | undefined;
  log?: (message: string, error: unknown) => void;
}

const isoOf = (value: unknown): string | null => {
  if (typeof value === "number" && Number.isFinite(value)) return new Date(value).toISOString();
  if (typeof value === "string" && !Number.isNaN(Date.parse(value))) return new Date(value).toISOString();
  return null;
};

async function enrichImages(item: Item, read: ReadAsset): Promise<string[]> {
  const out: string[] = [];
  let total = 0;
  for (const assetId of imageAssetIds(item)) {
    if (out.length >= MAX_IMAGES) break;
    const image = await readAiImage(read, item.id, assetId);
    if (!image || !image.type || image.bytes.length > MAX_AI_IMAGE_BYTES) continue;
    if (total + image.bytes.length > MAX_TOTAL_IMAGE_BYTES) continue;
    total += image.bytes.length;
    out.push(dataUrlOf({ ...image, type: image.type }));
  }
  return out;
}

/** The enrichment function that capture persistence and manual creation call per new copy. */
export function createEnrichment(deps: EnrichmentDeps) {
  const log = deps.log ?? ((m, e) => console.error(m, e));
  return async function enrich(stored: Pick<Item, "id">, options: { classify: boolean }): Promise<void> {
    const client = deps.client();
    if (!client) return;
    const signal = deps.signal?.();
    deps.beingTagged.add(stored.id);
    try {
      const item = await deps.getItem(stored.id, signal);
      const updatedAt = isoOf(item.updatedAt);
      if (!updatedAt) return;
      const text = hasReadableProjection(item) ? buildAiProjection(item, deps.registry).slice(0, ENRICH_TEXT_LIMIT) : "";
      const rich = item.richContent;
      const ownText = typeof item.text === "string" ? item.text : "";
      const codeText = (rich ? (rich.textEdited ? ownText : text) : ownText).slice(0, ENRICH_TEXT_LIMIT);
      const images = await enrichImages(item, deps.readAsset);

      const wantsClassify = options.classify && !item.contentType && ownText.trim().length > 0;
      const wantsEnrich = text.length > 0 || images.length > 0;
      const [classified, enriched] = await Promise.allSettled([
        wantsClassify ? client.run("classify", { text: ownText.slice(0, ENRICH_TEXT_LIMIT) }, signal) : Promise.resolve(undefined),
        wantsEnrich ? client.run("enrich", { text, codeText, images }, signal) : Promise.resolve(undefined),
      ]);
      const answeredClassify = wantsClassify && classified.status === "fulfilled";
      const answeredEnrich = wantsEnrich && enriched.status === "fulfilled";
      if (answeredClassify || answeredEnrich) {
        if (signal?.aborted) return;
        const type = answeredClassify ? classifyAnswer.safeParse((classified as PromiseFulfilledResult<unknown>).value) : null;
        const tags = answeredEnrich ? enrichAnswer.safeParse((enriched as PromiseFulfilledResult<unknown>).value) : null;
        await deps.apply({
          itemId: item.id,
          expectedText: typeof item.text === "string" ? item.text : null,
          expectedUpdatedAt: updatedAt,
          contentType: type?.success ? type.data.type : null,
          language: tags?.success ? (tags.data.language ?? null) : null,
          tags: tags?.success ? tags.data.tags : [],
        });
      }
      if (enriched.status === "rejected") throw enriched.reason;
      if (classified.status === "rejected") throw classified.reason;
    } catch (error) {
      if (signal?.aborted || (error instanceof DOMException && error.name === "AbortError")) return;
      if (statusOf(error) === 403 && !(await deps.refreshConsent().catch(() => false))) return;
      log("Failed to enrich copy:", error);
    } finally {
      deps.beingTagged.remove(stored.id);
    }
  };
}
