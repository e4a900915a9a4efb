// Sync between two real programs on one account, over the fake service on
// the test deployment's origin: A in this X session, B in a second one of its
// own, both windows shown. Run inside tests/support/x11-session with
// tests/support/keyring, TANDRILL_PROGRAM and TANDRILL_SUPPORT, with the fake
// service answering. Prints one table; times are printed, never asserted.
//
// Rows: sealing and opening snapshots with the key client (no network); A's
// push of a history made before it signs in; B's pull of it; and the latency
// of one copy made on A to its card in B's history window (B's 500 ms
// debounce is the floor). Times against the fake are the fake's own log
// times (`at`) and the pages' wall clocks: one host, one clock.
import fs from "node:fs";
import path from "node:path";
import { it } from "vitest";
import { FAKE_SERVICE, addFakeAccount, addFakeSession, fakeServiceLog, resetFakeService } from "../../tests/fake-service/control.mjs";
import { until } from "../../tests/e2e/clipboard.mjs";
import { signIn, startSecondSession } from "../../tests/e2e/two-devices.mjs";
import { Driver, enterApp, invokeFromPage, newId } from "../../tests/e2e/webdriver.mjs";
import { createApiClient } from "../src/api/client";
import { createCipher, fromB64url } from "../src/crypto";
import { createKeyClient } from "../src/keys/key-client";
import type { ItemSnapshot } from "../src/store";

const small = process.env.TANDRILL_BENCH_SMALL === "1";
const SEALS = small ? 200 : 10_000;
const COPIES = small ? 200 : 10_000;
const SAMPLES = small ? 5 : 50;
const USER = "sync-bench-user";
const TOKEN_A = "sync-bench-token-a";
const TOKEN_B = "sync-bench-token-b";

type Logged = { method: string; route: string; at: number; authorization: string | null; body: { items?: { id: string }[] } | null; raw?: string };

const percentile = (sorted: number[], p: number) => sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))]!;
const fmt = (n: number) => (Number.isFinite(n) ? n.toFixed(1) : "–");
const rate = (n: number, ms: number) => (ms > 0 ? ((n * 1000) / ms).toFixed(0) : "–");

/** Texts of 20 to 2,000 bytes and 0 to 3 tags, the same every run. */
function snapshots(n: number): ItemSnapshot[] {
  let seed = 42;
  const next = () => (seed = (seed * 1_103_515_245 + 12_345) % 2 ** 31);
  return Array.from({ length: n }, (_, i) => {
    const length = 20 + (next() % 1_981);
    return {
      id: newId(),
      rev: `${String(1_767_225_600_000 + i).padStart(13, "0")}-000000-bench`,
      deletedAt: null,
      source: "clipboard",
      text: "x".repeat(length),
      contentType: "text",
      tags: Array.from({ length: next() % 4 }, (_, t) => `tag${t}`),
      collectionId: "default",
      createdAt: 1_767_225_600_000 + i,
      updatedAt: 1_767_225_600_000 + i,
      derivationKind: null,
      sourceItemId: null,
      contributorEmail: null,
    };
  });
}

/** Counts the bodies of the page's command calls from now on. */
const countBridge = (driver: Driver) =>
  driver.run(`
    if (!window.__bridge) {
      window.__bridge = { bytes: 0 };
      const original = window.fetch.bind(window);
      window.fetch = async (input, init) => {
        const url = String(input instanceof Request ? input.url : input);
        if (!url.startsWith("ipc:")) return original(input, init);
        const body = init?.body;
        window.__bridge.bytes += typeof body === "string" ? new TextEncoder().encode(body).length : body?.byteLength ?? body?.size ?? 0;
        const reply = await original(input, init);
        window.__bridge.bytes += (await reply.clone().arrayBuffer()).byteLength;
        return reply;
      };
    }
    window.__bridge.bytes = 0;`);
const bridgeBytes = (driver: Driver) => driver.run<number>(`return window.__bridge.bytes;`);

it("sync", { timeout: 1_800_000 }, async () => {
  const program = process.env.TANDRILL_PROGRAM;
  const support = process.env.TANDRILL_SUPPORT;
  if (!program || !support) throw new Error("TANDRILL_PROGRAM and TANDRILL_SUPPORT name the program and tests/support");
  const home = process.env.HOME!;
  const rows: string[] = [];
  await resetFakeService();
  const account = await addFakeAccount(USER, "sync-bench@example.test", TOKEN_A);
  await addFakeSession(TOKEN_B, USER);

  // Sealing and opening by the key client; its one key-service load comes
  // before the clock starts, so the row holds no network.
  {
    const keys = await createKeyClient({
      cipher: createCipher(),
      api: createApiClient({ baseURL: FAKE_SERVICE, getToken: () => TOKEN_A }),
      userId: USER,
      accountKey: fromB64url(account.accountKey),
    });
    const plain = snapshots(SEALS);
    await keys.openItem(await keys.sealItem(plain[0]!));
    const t0 = performance.now();
    const sealed = [];
    for (const s of plain) sealed.push(await keys.sealItem(s));
    for (const r of sealed) await keys.openItem(r);
    const ms = performance.now() - t0;
    rows.push(`| seal + open | ${SEALS} | ${rate(SEALS, ms)} | – | – | – |`);
  }

  process.env.TANDRILL_DATA_DIR = fs.mkdtempSync(path.join(home, "sync-bench-a-"));
  const a = await Driver.start();
  let b: Driver | null = null;
  let stopB: (() => Promise<void>) | null = null;
  try {
    await a.newSession(program, ["--automation"]);
    await enterApp(a);
    // A's history, made before it signs in.
    for (let done = 0; done < COPIES; done += 200) {
      await a.run(
        `const [from, n] = args;
         const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
         const newId = () => Array.from(crypto.getRandomValues(new Uint8Array(21)), (b) => alphabet[b & 63]).join("");
         for (let i = from; i < from + n; i++) {
           const r = await fetch("ipc://localhost/items_create", { method: "POST", headers: { "Content-Type": "text/plain" },
             body: JSON.stringify({ item: { id: newId(), source: "manual", text: "bench copy " + i, contentType: "text" } }) });
           if (!r.ok) throw new Error(await r.text());
         }`,
        done,
        Math.min(200, COPIES - done),
      );
    }

    // Push: from A's start (its session look-up) to the fake's receipt of the last push.
    await signIn(a, { token: TOKEN_A, userId: USER, accountKey: account.accountKey });
    const pushes = () =>
      fakeServiceLog().then((log) => (log as unknown as Logged[]).filter((e) => e.route === "sync/push" && e.authorization === `Bearer ${TOKEN_A}`));
    await until("A's pushes", async () => (await pushes()).reduce((n, e) => n + (e.body?.items?.length ?? 0), 0) >= COPIES, 900_000);
    const log = (await fakeServiceLog()) as unknown as Logged[];
    const startA = log.find((e) => e.route === "auth/get-session" && e.authorization === `Bearer ${TOKEN_A}`)!.at;
    const pushed = await pushes();
    const pushMs = pushed.at(-1)!.at - startA;
    rows.push(`| push (${pushed.length} pushes) | ${COPIES} | ${rate(COPIES, pushMs)} | – | – | – |`);

    // Pull: B is empty and signs in; from its session look-up to all copies stored.
    const second = await startSecondSession({ support, scratch: home, dataDir: fs.mkdtempSync(path.join(home, "sync-bench-b-")) });
    b = second.driver;
    stopB = second.stop;
    await b.newSession(program, ["--automation"]);
    await enterApp(b);
    await signIn(b, { token: TOKEN_B, userId: USER, accountKey: account.accountKey });
    const driverB = b;
    await until(
      "B's copies",
      async () => ((await invokeFromPage(driverB, "items_get_total", { filter: {} })) as number) >= COPIES,
      900_000,
    );
    const pulledAt = Date.now();
    const logB = (await fakeServiceLog()) as unknown as Logged[];
    const startB = logB.find((e) => e.route === "auth/get-session" && e.authorization === `Bearer ${TOKEN_B}`)!.at;
    const pulls = logB.filter((e) => e.route === "sync/pull" && e.authorization === `Bearer ${TOKEN_B}`).length;
    rows.push(`| pull (${pulls} pages) | ${COPIES} | ${rate(COPIES, pulledAt - startB)} | – | – | – |`);

    // Feed latency: each copy made on A once the previous one's card is in B.
    await countBridge(b);
    await b.run(`
      window.__seen = {};
      new MutationObserver(() => {
        for (const el of document.querySelectorAll("article[data-item-id]")) {
          const id = el.getAttribute("data-item-id");
          if (!(id in window.__seen)) window.__seen[id] = Date.now();
        }
      }).observe(document.body, { childList: true, subtree: true });`);
    const latencies: number[] = [];
    for (let i = 0; i < SAMPLES; i++) {
      const id = newId();
      await invokeFromPage(a, "items_create", { item: { id, source: "manual", text: `latency ${i}`, contentType: "text" } });
      const seenAt = await until(`B's card of sample ${i}`, () => driverB.run<number | null>(`return window.__seen[args[0]] ?? null;`, id), 60_000);
      const sent = ((await fakeServiceLog()) as unknown as Logged[]).find((e) => e.route === "sync/push" && (e.body?.items ?? []).some((x) => x.id === id));
      if (sent) latencies.push(seenAt - sent.at);
    }
    const bytes = await bridgeBytes(b);
    const sorted = [...latencies].sort((x, y) => x - y);
    rows.push(`| feed latency | ${SAMPLES} | – | ${(bytes / SAMPLES).toFixed(0)} | ${fmt(percentile(sorted, 50))} | ${fmt(percentile(sorted, 99))} |`);
  } finally {
    await Promise.all([a.stop(), stopB?.()]);
  }
  console.log(
    [
      `sync between two programs (${COPIES.toLocaleString("en-US")} copies)`,
      "| row | copies | copies/s | bridge bytes per copy | p50 ms | p99 ms |",
      "|---|---|---|---|---|---|",
      ...rows,
    ].join("\n"),
  );
});
