// The upload client: asks the service for a copy's upload tickets, checks
// every ticket against the policy, and puts the bytes with the uploader.
import type { ApiClient } from "../api/client";
import type { AssetUploadRequest } from "../assets/clipboard-assets";
import { UploadError, type UploadTicket, type UploadTransport } from "../desktop/upload";
import { checkTicket, type UploadPolicy } from "./policy";
import { createUploader, type UploadJob, type UploaderOptions } from "./uploader";

export const missingAsset = (id: string) => new Error(`Missing local clipboard asset ${id}`);

/** A put refused with 412 found the object already stored: it counts as done. */
export function acceptExisting(transport: UploadTransport): UploadTransport {
  return {
    describe: (source) => transport.describe(source),
    async put(ticket, source, options) {
      try {
        return await transport.put(ticket, source, options);
      } catch (error) {
        if (error instanceof UploadError && error.kind === "status" && error.status === 412) return { byteLength: ticket.maxBytes };
        throw error;
      }
    },
  };
}

interface TicketReply {
  uploads?: { assetId: string; url: string; contentType: string; headers?: Record<string, string> }[];
  committed?: string[];
}

export interface UploadClientOptions extends Omit<UploaderOptions, "transport"> {
  api: Pick<ApiClient, "post">;
  transport: UploadTransport;
  policy: UploadPolicy;
  /** Stages byte sources where the transport can read them, after the ticket check; the desktop's outbox. */
  stage?: (itemId: string, jobs: { assetId: string; job: UploadJob }[]) => Promise<{ jobs: UploadJob[]; release(): Promise<void> }>;
}

export function createUploadClient(options: UploadClientOptions) {
  const transport = acceptExisting(options.transport);
  const uploader = createUploader({ ...options, transport });
  const { policy } = options;

  async function uploadItemAssets({ itemId, assets, sources, signal }: AssetUploadRequest): Promise<{ byteLength: number }[]> {
    const described: { id: string; kind: string; contentType: string; byteLength: number }[] = [];
    for (const asset of assets as { id: string; kind: string; contentType: string; byteLength?: number }[]) {
      let byteLength = asset.byteLength;
      if (typeof byteLength !== "number") {
        const source = sources[asset.id];
        if (!source) throw missingAsset(asset.id);
        byteLength = (await transport.describe(source)).byteLength;
      }
      described.push({ id: asset.id, kind: asset.kind, contentType: asset.contentType, byteLength });
    }
    if (described.some((a) => a.byteLength > policy.maxBytes)) throw new UploadError("too_large");
    const reply = await options.api.post<TicketReply>("items/assets", { json: { itemId, assets: described }, ...(signal ? { signal } : {}) });
    const committed = new Set(reply?.committed ?? []);
    const jobs = (reply?.uploads ?? [])
      .filter((u) => !committed.has(u.assetId))
      .map((u) => {
        const asset = described.find((a) => a.id === u.assetId);
        const source = sources[u.assetId];
        if (!asset || !source) throw missingAsset(u.assetId);
        const ticket: UploadTicket = {
          strategy: "put",
          method: "PUT",
          url: u.url,
          contentType: u.contentType,
          headers: u.headers ?? {},
          maxBytes: asset.byteLength,
        };
        return { assetId: u.assetId, job: { ticket, source } };
      });
    for (const { job } of jobs) checkTicket(job.ticket, policy);
    if (!options.stage) return uploader.uploadAll(jobs.map((j) => j.job), signal ? { signal } : {});
    const staged = await options.stage(itemId, jobs);
    try {
      return await uploader.uploadAll(staged.jobs, signal ? { signal } : {});
    } finally {
      await staged.release();
    }
  }

  return { uploadItemAssets, uploadAll: uploader.uploadAll };
}
