// The golden crypto vectors on Chromium's WebCrypto, in a page served with the
// production policy.
import { describe, expect, it } from "vitest";
import { origin, useSession } from "./harness";

describe("crypto vectors in Chromium", () => {
  const s = useSession();
  it("the page reproduces every vector", async () => {
    await s.current.page.goto(`${origin()}/fixtures/crypto.html`);
    await s.current.page.waitForFunction(() => {
      const w = window as unknown as { __cryptoResults?: unknown; __cryptoError?: string };
      return w.__cryptoResults !== undefined || w.__cryptoError !== undefined;
    }, undefined, { timeout: 20_000 });
    const { results, error } = await s.current.page.evaluate(() => {
      const w = window as unknown as { __cryptoResults?: { name: string; ok: boolean; detail?: string }[]; __cryptoError?: string };
      return { results: w.__cryptoResults ?? [], error: w.__cryptoError ?? null };
    });
    expect(error).toBeNull();
    expect(results.length).toBeGreaterThan(15);
    expect(results.filter((r) => !r.ok)).toEqual([]);
  });
});
