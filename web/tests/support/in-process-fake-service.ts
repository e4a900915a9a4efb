// The fake remote service started in the test's own process on a free port,
// for unit tests that talk to it over HTTP: started before the file's tests,
// closed after them, and reset before each test.
import { request } from "node:http";
import { afterAll, beforeAll, beforeEach } from "vitest";
import { createFakeService, type FakeService } from "../../../tests/fake-service/service.mjs";
import { UploadError, type UploadTransport } from "../../src/desktop/upload";

export interface InProcessFakeService {
  /** "http://127.0.0.1:<port>", once the file's tests run. */
  readonly origin: string;
  readonly port: number;
  /** One request to the fake's control routes, its JSON answer, or an error naming the route. */
  control<T = unknown>(method: string, path: string, body?: unknown): Promise<T>;
  /** Puts byte sources to the fake's storage host on its plain port, as the native upload would. */
  readonly storageTransport: UploadTransport;
}

export function useInProcessFakeService(): InProcessFakeService {
  let service: FakeService;
  let port = 0;
  const fake: InProcessFakeService = {
    get origin() {
      return `http://127.0.0.1:${port}`;
    },
    get port() {
      return port;
    },
    async control<T = unknown>(method: string, path: string, body?: unknown): Promise<T> {
      const res = await fetch(`${fake.origin}/__control/${path}`, {
        method,
        headers: { "Content-Type": "application/json" },
        ...(body === undefined ? {} : { body: JSON.stringify(body) }),
      });
      if (!res.ok) throw new Error(`${path}: ${res.status} ${await res.text()}`);
      return (await res.json()) as T;
    },
    storageTransport: {
      describe: async (source) => ({ byteLength: source.kind === "bytes" ? source.data.byteLength : 0 }),
      put: (ticket, source) =>
        new Promise((resolve, reject) => {
          if (source.kind !== "bytes") return reject(new UploadError("unsupported_source"));
          const url = new URL(ticket.url);
          const req = request(
            { host: "127.0.0.1", port, method: "PUT", path: url.pathname + url.search, headers: { ...ticket.headers, host: url.host, "content-type": ticket.contentType } },
            (res) => {
              res.resume();
              res.on("end", () => (res.statusCode === 200 ? resolve({ byteLength: source.data.byteLength }) : reject(new UploadError("status", res.statusCode))));
            },
          );
          req.on("error", () => reject(new UploadError("network")));
          req.end(Buffer.from(source.data));
        }),
    },
  };
  beforeAll(async () => {
    service = createFakeService();
    port = await service.listen(0);
  });
  afterAll(() => service.close());
  beforeEach(() => fake.control("POST", "reset", {}));
  return fake;
}
