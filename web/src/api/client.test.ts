import { describe, expect, it, vi } from "vitest";
import { createApiClient, downloadAsset, HttpRequestError, type ApiClientOptions } from "./client";

interface Seen {
  url: string;
  init: RequestInit;
}

function client(over: Partial<ApiClientOptions> = {}, reply: () => Response | Promise<Response> = () => Response.json({ ok: 1 })) {
  const seen: Seen[] = [];
  const api = createApiClient({
    baseURL: "https://svc.test/app/",
    getToken: () => "tok",
    clientInfo: { kind: "desktop", version: "0.0.54" },
    fetch: (async (url: string, init: RequestInit) => {
      seen.push({ url, init });
      return reply();
    }) as typeof fetch,
    ...over,
  });
  return { api, seen };
}
const headersOf = (s: Seen) => new Headers(s.init.headers);

describe("createApiClient", () => {
  it("roots the API under the base path and treats leading slashes alike", () => {
    const { api } = client();
    expect(api.baseURL).toBe("https://svc.test/app");
    expect(api.url("/items")).toBe("https://svc.test/app/api/items");
    expect(api.url("items")).toBe(api.url("/items"));
  });

  it.each([
    ["https://svc.test/?a=1", "API base URL must not contain a query or fragment: https://svc.test/?a=1"],
    ["https://svc.test/#x", "API base URL must not contain a query or fragment: https://svc.test/#x"],
    ["https://svc.test/a%2Fb", "API base URL path must not contain encoded or backslash separators: https://svc.test/a%2Fb"],
    ["https://svc.test/a\\b", "API base URL path must not contain encoded or backslash separators: https://svc.test/a\\b"],
    ["svc.test", "API base URL must be an absolute URL: svc.test"],
    ["ftp://svc.test", "API base URL must use http or https: ftp://svc.test"],
    ["https://u:p@svc.test", "API base URL must not contain credentials"],
  ])("refuses the base %s", (baseURL, message) => {
    expect(() => client({ baseURL })).toThrow(message);
  });

  it.each([["desktop/"], ["desktop/" + "x".repeat(57)], ["robot/1.0"]])("refuses client info %s", (text) => {
    const [kind, version] = [text.slice(0, text.indexOf("/")), text.slice(text.indexOf("/") + 1)];
    expect(() => client({ clientInfo: { kind: kind!, version: version! } })).toThrow(`Invalid client info: ${text}`);
  });

  it("sends the token, sharing marker and client only where they belong", async () => {
    const { api, seen } = client();
    await api.get("items");
    await api.fetch("https://svc.test/other");
    await api.fetch("https://svc.test/app/api/a%2fb");
    await api.fetch("https://svc.test/app/page");
    await api.fetch("https://elsewhere.test/app/api/items");
    const auth = seen.map((s) => headersOf(s).get("Authorization"));
    expect(auth).toEqual(["Bearer tok", null, null, "Bearer tok", null]);
    expect(headersOf(seen[0]!).get("X-Tandrill-Sharing")).toBe("1");
    expect(headersOf(seen[0]!).get("X-Tandrill-Client")).toBe("desktop/0.0.54");
    expect(headersOf(seen[3]!).get("X-Tandrill-Sharing")).toBeNull();
    expect(seen.every((s) => s.init.credentials === "include")).toBe(true);
  });

  it("skips absent search values and repeats lists", async () => {
    const { api, seen } = client();
    await api.get("items", { searchParams: { q: "a b", none: undefined, nil: null, tag: ["x", "y"], n: 3 } });
    expect(new URL(seen[0]!.url).search).toBe("?q=a+b&tag=x&tag=y&n=3");
  });

  it.each([
    [404, JSON.stringify({ error: "Copy not found" }), "Copy not found"],
    [500, "", "An error occurred"],
    [502, JSON.stringify({ error: "" }), "An error occurred"],
    [400, "not json", "An error occurred"],
  ])("a %i reply rejects with HttpRequestError and tells the observer", async (status, body, message) => {
    const failed = vi.fn();
    const { api, seen } = client({ onRequestFailed: failed }, () => new Response(body, { status }));
    const error = await api.post("items/x").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(HttpRequestError);
    expect(error).toMatchObject({ name: "HttpRequestError", status, message });
    expect(failed).toHaveBeenCalledWith({ method: "POST", path: "/app/api/items/x", status, message });
    expect(seen).toHaveLength(1);
  });

  it("rejects with a network failure itself, once, and survives a throwing observer", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const failure = new TypeError("Failed to fetch");
    const { api, seen } = client(
      {
        onRequestFailed: () => {
          throw new Error("observer broke");
        },
      },
      () => Promise.reject(failure),
    );
    await expect(api.delete("items/x")).rejects.toBe(failure);
    expect(seen).toHaveLength(1);
    expect(log).toHaveBeenCalledWith("onRequestFailed threw:", expect.any(Error));
    log.mockRestore();
  });

  it("downloads an asset through the client's fetch", async () => {
    const { api, seen } = client({}, () => new Response("bytes"));
    const blob = await downloadAsset(api, "c 1", "a1");
    expect(await blob.text()).toBe("bytes");
    expect(seen[0]!.url).toBe("https://svc.test/app/api/items/assets/content?itemId=c+1&assetId=a1");
    expect(headersOf(seen[0]!).get("Authorization")).toBe("Bearer tok");
    const failing = client({}, () => new Response("", { status: 403 }));
    await expect(downloadAsset(failing.api, "c", "a")).rejects.toMatchObject({ status: 403, message: "Asset download failed (403)" });
  });
});
