// The upload policy, the upload client and the uploader, over a scripted
// transport and ticket service.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { UploadError, type UploadSource, type UploadTicket, type UploadTransport } from "../desktop/upload";
import { createUploadClient } from "./client";
import { deploymentValues } from "../../deployment.config";
import { MAX_UPLOAD_BYTES, checkTicket, createUploadPolicy, parseBucketSetting } from "./policy";
import { createUploader } from "./uploader";

const policy = createUploadPolicy({ buckets: "tandrill-assets", region: "us-east-1", storageDomain: "amazonaws.com" });
const URL_OK = "https://tandrill-assets.s3.amazonaws.com/items/a1";
const ticket = (fields: Partial<UploadTicket> = {}): UploadTicket => ({
  strategy: "put",
  method: "PUT",
  url: URL_OK,
  contentType: "application/octet-stream",
  headers: { "if-none-match": "*", "content-length": "10" },
  maxBytes: 10,
  ...fields,
});

describe("upload policy", () => {
  test.each<[string, Partial<UploadTicket>, boolean]>([
    ["a well-formed ticket", {}, true],
    ["path style with the region", { url: "https://s3.us-east-1.amazonaws.com/tandrill-assets/items/a1" }, true],
    ["a doubled Content-Length", { headers: { "content-length": "10", "Content-Length": "10" } }, false],
    ["if-none-match not *", { headers: { "if-none-match": "abc" } }, false],
    ["a header outside the list", { headers: { "x-amz-acl": "public-read" } }, false],
    ["content-length unlike maxBytes", { headers: { "content-length": "11" } }, false],
    ["a line break in a header value", { headers: { "if-none-match": "*\r\nx: y" } }, false],
    ["a line break in the content type", { contentType: "text/plain\nx: y" }, false],
    ["an empty content type", { contentType: "" }, false],
    ["maxBytes over the limit", { maxBytes: MAX_UPLOAD_BYTES + 1, headers: {} }, false],
    ["a negative maxBytes", { maxBytes: -1, headers: {} }, false],
    ["another method", { method: "POST" as "PUT" }, false],
    ["plain http", { url: "http://tandrill-assets.s3.amazonaws.com/items/a1" }, false],
    ["an explicit port", { url: "https://tandrill-assets.s3.amazonaws.com:443/items/a1" }, true],
    ["an explicit other port", { url: "https://tandrill-assets.s3.amazonaws.com:8443/items/a1" }, false],
    ["credentials", { url: "https://u:p@tandrill-assets.s3.amazonaws.com/items/a1" }, false],
    ["an unlisted bucket", { url: "https://other-bucket.s3.amazonaws.com/items/a1" }, false],
    ["another region", { url: "https://tandrill-assets.s3.eu-west-1.amazonaws.com/items/a1" }, false],
    ["another domain", { url: "https://tandrill-assets.s3.example.com/items/a1" }, false],
    ["an encoded slash", { url: "https://tandrill-assets.s3.amazonaws.com/items%2Fa1" }, false],
    ["a dot segment", { url: "https://tandrill-assets.s3.amazonaws.com/items/../a1" }, false],
    ["no object path", { url: "https://s3.amazonaws.com/tandrill-assets/" }, false],
  ])("%s", (_name, fields, allowed) => {
    const check = () => checkTicket(ticket(fields), policy);
    // ":443" is the https default, which the URL parser drops: no explicit port remains.
    if (allowed) expect(check).not.toThrow();
    else expect(check).toThrow(new UploadError("denied"));
  });

  test("mode any accepts any region and bucket of object storage; unset accepts nothing; the local endpoint only in development", () => {
    const any = createUploadPolicy({ buckets: "*", region: "", storageDomain: "amazonaws.com" });
    expect(any.isAllowedUrl("https://whatever.s3.eu-west-1.amazonaws.com/x")).toBe(true);
    expect(any.isAllowedUrl("https://example.com/x")).toBe(false);
    expect(createUploadPolicy({ buckets: " ", region: "", storageDomain: "amazonaws.com" }).isAllowedUrl(URL_OK)).toBe(false);
    const localEndpoint = { url: "http://127.0.0.1:9000", bucket: "dev" };
    const dev = createUploadPolicy({ buckets: "", region: "", storageDomain: "amazonaws.com", developmentBuild: true, localEndpoint });
    expect(dev.httpsOnly).toBe(false);
    expect(dev.isAllowedUrl("http://127.0.0.1:9000/dev/items/a1")).toBe(true);
    expect(dev.isAllowedUrl("http://127.0.0.1:9000/other/items/a1")).toBe(false);
    const release = createUploadPolicy({ buckets: "", region: "", storageDomain: "amazonaws.com", localEndpoint });
    expect(release.httpsOnly).toBe(true);
    expect(release.isAllowedUrl("http://127.0.0.1:9000/dev/items/a1")).toBe(false);
  });

  test.each<[string, string, unknown]>([
    ["", "", { mode: "unset" }],
    [" , ", "", { mode: "unset" }],
    ["*", "", { mode: "any" }],
    ["a-b, a-b c.d", "us-east-1", { mode: "named", buckets: ["a-b", "c.d"] }],
    ["* tandrill", "us-east-1", 'TANDRILL_S3_BUCKETS has an invalid bucket name: "*"'],
    ["Upper", "us-east-1", 'TANDRILL_S3_BUCKETS has an invalid bucket name: "Upper"'],
    ["192.168.1.1", "us-east-1", 'TANDRILL_S3_BUCKETS has an invalid bucket name: "192.168.1.1"'],
    ["xn--abc", "us-east-1", 'TANDRILL_S3_BUCKETS has an invalid bucket name: "xn--abc"'],
    ["a..b", "us-east-1", 'TANDRILL_S3_BUCKETS has an invalid bucket name: "a..b"'],
    ["tandrill", " ", "TANDRILL_S3_REGION is required when TANDRILL_S3_BUCKETS names buckets"],
  ])("bucket setting %j in region %j", (text, region, expected) => {
    if (typeof expected === "string") expect(() => parseBucketSetting(text, region)).toThrow(expected);
    else expect(parseBucketSetting(text, region)).toEqual(expected);
  });

  test("the build reads the setting too: a bad bucket name stops it with the same message", () => {
    const saved = process.env.TANDRILL_S3_BUCKETS;
    try {
      process.env.TANDRILL_S3_BUCKETS = "Upper";
      expect(() => deploymentValues()).toThrow('TANDRILL_S3_BUCKETS has an invalid bucket name: "Upper"');
      process.env.TANDRILL_S3_BUCKETS = "tandrill-test";
      expect(deploymentValues().s3Buckets).toBe("tandrill-test");
    } finally {
      if (saved === undefined) delete process.env.TANDRILL_S3_BUCKETS;
      else process.env.TANDRILL_S3_BUCKETS = saved;
    }
  });
});

function scriptedTransport(answers: Record<string, (UploadError | null)[]> = {}) {
  const puts: string[] = [];
  const transport: UploadTransport = {
    describe: async (source) => ({ byteLength: source.kind === "bytes" ? source.data.byteLength : 10 }),
    async put(t, source) {
      const id = t.url.split("/").at(-1)!;
      puts.push(id);
      const error = answers[id]?.shift();
      if (error) throw error;
      return { byteLength: source.kind === "bytes" ? source.data.byteLength : t.maxBytes };
    },
  };
  return { transport, puts };
}

const bytes = (n: number): UploadSource => ({ kind: "bytes", data: new Uint8Array(n) });

describe("upload client", () => {
  function client(transport: UploadTransport, reply: unknown) {
    const post = vi.fn(async () => reply);
    return { post, upload: createUploadClient({ api: { post } as never, transport, policy }).uploadItemAssets };
  }
  const asset = (id: string, byteLength?: number) => ({ id, kind: "native", contentType: "application/octet-stream", ...(byteLength === undefined ? {} : { byteLength }) });
  const upload = (id: string, fields: Record<string, unknown> = {}) => ({ assetId: id, url: `https://tandrill-assets.s3.amazonaws.com/items/${id}`, contentType: "application/octet-stream", headers: { "if-none-match": "*" }, ...fields });

  test("committed assets are skipped, a 412 counts as uploaded, and byte lengths come from the sources", async () => {
    const t = scriptedTransport({ b: [new UploadError("status", 412)] });
    const c = client(t.transport, { uploads: [upload("a"), upload("b"), upload("c")], committed: ["c"] });
    const result = await c.upload({ itemId: "copy-1", assets: [asset("a") as never, asset("b", 7) as never, asset("c", 3) as never], sources: { a: bytes(5), b: bytes(7), c: bytes(3) } });
    expect(result).toEqual([{ byteLength: 5 }, { byteLength: 7 }]);
    expect(t.puts).toEqual(["a", "b"]);
    expect(c.post).toHaveBeenCalledWith("items/assets", {
      json: { itemId: "copy-1", assets: [asset("a", 5), asset("b", 7), asset("c", 3)] },
    });
  });

  test.each<[string, unknown, Record<string, UploadSource>, unknown, string]>([
    ["8,388,638 bytes", asset("a", MAX_UPLOAD_BYTES + 1), { a: bytes(1) }, { uploads: [upload("a")] }, "Upload is larger than allowed"],
    ["a missing source", asset("a"), {}, { uploads: [upload("a")] }, "Missing local clipboard asset a"],
    ["an unknown upload", asset("a", 1), { a: bytes(1) }, { uploads: [upload("z")] }, "Missing local clipboard asset z"],
    ["a ticket to an unlisted bucket", asset("a", 1), { a: bytes(1) }, { uploads: [upload("a", { url: "https://x-y.s3.amazonaws.com/items/a" })] }, "Upload refused by policy"],
  ])("%s fails before any upload", async (_name, a, sources, reply, message) => {
    const t = scriptedTransport();
    const c = client(t.transport, reply);
    await expect(c.upload({ itemId: "copy-1", assets: [a as never], sources })).rejects.toThrow(message);
    expect(t.puts).toEqual([]);
    if (message === "Upload is larger than allowed") expect(c.post).not.toHaveBeenCalled();
  });
});

describe("uploader", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const job = (id: string) => ({ ticket: ticket({ url: `${URL_OK}/${id}`, headers: {} }), source: bytes(4) });

  test.each([0, 0.999])("503 twice, then accepted, waits 250–500 and 500–1,000 ms (random %s)", async (r) => {
    const t = scriptedTransport({ a: [new UploadError("status", 503), new UploadError("status", 503)] });
    const done = createUploader({ transport: t.transport, random: () => r }).uploadAll([job("a")]);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.puts.length).toBe(1);
    const first = 250 + 250 * r;
    await vi.advanceTimersByTimeAsync(Math.floor(first) - 1);
    expect(t.puts.length).toBe(1);
    await vi.advanceTimersByTimeAsync(2);
    expect(t.puts.length).toBe(2);
    await vi.advanceTimersByTimeAsync(Math.ceil(500 + 500 * r));
    expect(t.puts.length).toBe(3);
    await expect(done).resolves.toEqual([{ byteLength: 4 }]);
  });

  test("a 400 is not retried and aborts the other jobs", async () => {
    const signals: AbortSignal[] = [];
    const transport: UploadTransport = {
      describe: async () => ({ byteLength: 4 }),
      put: (t, _s, options) => {
        signals.push(options!.signal!);
        if (t.url.endsWith("/bad")) return Promise.reject(new UploadError("status", 400));
        return new Promise((_, reject) => options!.signal!.addEventListener("abort", () => reject(new UploadError("aborted"))));
      },
    };
    const done = createUploader({ transport }).uploadAll([job("slow-1"), job("bad"), job("slow-2"), job("slow-3"), job("never")]);
    await expect(done).rejects.toMatchObject({ kind: "status", status: 400 });
    expect(signals.length).toBe(4);
    expect(signals.every((s) => s.aborted)).toBe(true);
  });

  test("an abort during a retry wait gives aborted at once", async () => {
    const t = scriptedTransport({ a: [new UploadError("network")] });
    const controller = new AbortController();
    const done = createUploader({ transport: t.transport, random: () => 0 }).uploadAll([job("a")], { signal: controller.signal });
    await vi.advanceTimersByTimeAsync(100);
    controller.abort();
    await expect(done).rejects.toMatchObject({ kind: "aborted" });
    expect(t.puts.length).toBe(1);
  });
});
