// The outbox over in-memory file ports and a scripted native transport.
import { describe, expect, test } from "vitest";
import { createUploadClient } from "../uploads/client";
import { createUploadPolicy } from "../uploads/policy";
import { createOutbox, type OutboxPorts } from "./outbox";
import { UploadError, type UploadTransport } from "./upload";

function files() {
  const written = new Map<string, { data: Uint8Array; mode?: number }>();
  const dirs: string[] = [];
  const ports: OutboxPorts = {
    path: { appDataDir: async () => "/data/" },
    fs: {
      mkdir: async (p, o) => void dirs.push(`${p} ${o?.mode?.toString(8)}`),
      writeFile: async (p, data, o) => void written.set(p, { data: data as Uint8Array, ...(o?.mode ? { mode: o.mode } : {}) }),
      remove: async (p) => {
        for (const k of [...written.keys()]) if (k.startsWith(`${p}/`)) written.delete(k);
      },
    },
  };
  return { ports, written, dirs };
}

const policy = createUploadPolicy({ buckets: "tandrill-test", region: "us-east-1", storageDomain: "storage.test" });
const reply = (ids: string[], committed: string[] = []) => ({
  uploads: ids.map((id) => ({ assetId: id, url: `https://tandrill-test.s3.us-east-1.storage.test/o/${id}`, contentType: "application/octet-stream", headers: { "if-none-match": "*" } })),
  ...(committed.length ? { committed } : {}),
});
const asset = (id: string, n: number) => ({ id, kind: "native", contentType: "application/octet-stream", byteLength: n }) as never;

describe("outbox", () => {
  test("sealed bytes are staged 0600 under the outbox, put by handle, and removed once the call settles", async () => {
    const f = files();
    const seen: { handle: string; onDisk: boolean }[] = [];
    const native: UploadTransport = {
      describe: async () => ({ byteLength: 0 }),
      put: async (_t, source) => {
        if (source.kind !== "handle") throw new UploadError("unsupported_source");
        seen.push({ handle: source.handle, onDisk: f.written.has(`/data/clipboard/outbox/${source.handle.slice(7)}`) });
        return { byteLength: 3 };
      },
    };
    const outbox = createOutbox(native, f.ports);
    const client = createUploadClient({ api: { post: async () => reply(["a1", "a2"], ["a2"]) } as never, transport: outbox.transport, policy, stage: outbox.stage });
    await client.uploadItemAssets({ itemId: "copy1", assets: [asset("a1", 3), asset("a2", 3)], sources: { a1: { kind: "bytes", data: new Uint8Array([1, 2, 3]) }, a2: { kind: "bytes", data: new Uint8Array(3) } } });
    expect(seen).toEqual([{ handle: "sealed:copy1/a1", onDisk: true }]);
    expect(f.dirs).toEqual(["/data/clipboard/outbox/copy1 700"]);
    expect(f.written.size).toBe(0);
  });

  test("after a failure or an abort the files stay until the native upload has ended, then go", async () => {
    const f = files();
    let finish!: () => void;
    const native: UploadTransport = {
      describe: async () => ({ byteLength: 0 }),
      put: () => new Promise((resolve) => (finish = () => resolve({ byteLength: 3 }))),
    };
    const outbox = createOutbox(native, f.ports);
    const client = createUploadClient({ api: { post: async () => reply(["a1"]) } as never, transport: outbox.transport, policy, stage: outbox.stage });
    const controller = new AbortController();
    const call = client.uploadItemAssets({ itemId: "copy1", assets: [asset("a1", 3)], sources: { a1: { kind: "bytes", data: new Uint8Array(3) } }, signal: controller.signal });
    let settled = false;
    void call.catch(() => (settled = true));
    for (let i = 0; i < 20 && !finish; i++) await Promise.resolve().then(() => new Promise((r) => setTimeout(r, 1)));
    controller.abort();
    await new Promise((r) => setTimeout(r, 5));
    expect(settled).toBe(false);
    expect(f.written.size).toBe(1);
    finish();
    await expect(call).rejects.toMatchObject({ kind: "aborted" });
    expect(f.written.size).toBe(0);
  });

  test("a denied ticket stages nothing; a bad asset id is refused before writing", async () => {
    const f = files();
    const native: UploadTransport = { describe: async () => ({ byteLength: 0 }), put: async () => ({ byteLength: 0 }) };
    const outbox = createOutbox(native, f.ports);
    const denied = createUploadClient({
      api: { post: async () => ({ uploads: [{ assetId: "a1", url: "https://elsewhere.test/x/y", contentType: "x", headers: {} }] }) } as never,
      transport: outbox.transport,
      policy,
      stage: outbox.stage,
    });
    await expect(denied.uploadItemAssets({ itemId: "copy1", assets: [asset("a1", 3)], sources: { a1: { kind: "bytes", data: new Uint8Array(3) } } })).rejects.toThrow("Upload refused by policy");
    expect(f.dirs).toEqual([]);
    await expect(outbox.stage("../x", [])).rejects.toThrow();
    expect(f.dirs).toEqual([]);
  });
});
