// Chromium through playwright-core, with the fake desktop host installed
// before any page script, as the shell's init script does.
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, afterEach, beforeEach, inject } from "vitest";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { FakeDesktopCore, freshDesktop, type FreshDesktop } from "../fake-host/core";
import { FakeFiles } from "../fake-host/files";

export const origin = () => inject("origin");
export const IPC = "http://ipc.localhost/";
/** The test build's service origin; its authentication routes are answered from the fake core. */
export const SERVICE = "http://localhost:3002";
/** The fake host's asset base; it is in the pages' img-src, and tests serve fixtures under it with page.route. */
export const ASSET = "http://asset.localhost/";

let browser: Browser | undefined;
export async function sharedBrowser(): Promise<Browser> {
  browser ??= await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || "/usr/bin/chromium",
    args: [
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      "--disable-quic",
    ],
  });
  return browser;
}
afterAll(async () => {
  await browser?.close();
  browser = undefined;
});

/** The document-start globals of the shell for the window `label` ("main" unless given), with the endpoint the fake answers. */
export function initScript({ label = "main", platform, ipc, asset }: { label?: string; platform: string; ipc: string; asset: string }) {
  const callbacks = new Map<number, (payload: unknown) => void>();
  let next = 1;
  const w = window as unknown as Record<string, unknown>;
  w.__TANDRILL_SHELL__ = Object.freeze({
    label,
    platform,
    ipc,
    asset,
    callbacks: Object.freeze({
      register(fn: (payload: unknown) => void) {
        const id = next++;
        callbacks.set(id, fn);
        return id;
      },
      unregister(id: number) {
        callbacks.delete(id);
      },
    }),
    dispatch(id: number, payload: unknown) {
      callbacks.get(id)?.(payload);
    },
  });
  const violations: string[] = [];
  w.__cspViolations = violations;
  document.addEventListener("securitypolicyviolation", (e) => {
    violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
}

export interface Session {
  context: BrowserContext;
  page: Page;
  fake: FakeDesktopCore;
  /** The app data and cache folders, when the session asked for them. */
  files: FakeFiles;
  errors: Error[];
  logs: string[];
  violations(): Promise<string[]>;
  /** Opens another page in the same context, with its own fake wiring on the same core. */
  openPage(): Promise<Page>;
}

export interface SessionOptions {
  preset?: () => FreshDesktop;
  storage?: Record<string, string>;
  /** Tests that expect a policy violation say so. */
  expectViolation?: boolean;
  /** Only the harness's own test logs a missing message on purpose. */
  expectMissingMessage?: boolean;
  colorScheme?: "light" | "dark";
  /** Serve the fs and path plugins over a fresh temporary folder. */
  files?: boolean;
  viewport?: { width: number; height: number };
  deviceScaleFactor?: number;
  /**
   * Let the page's session look-up reach the service. By default it is
   * answered with no session, so a stored token starts no sync engine and
   * no request leaves for the service origin.
   */
  liveSession?: boolean;
}

export async function wire(page: Page, fake: FakeDesktopCore, pages: Page[], logs: string[], errors: Error[], pageOrigin = origin()) {
  pages.push(page);
  page.on("console", (m) => logs.push(m.text()));
  page.on("pageerror", (e) => errors.push(e));
  const accountRoute = (url: URL) => url.origin === SERVICE && (url.pathname.startsWith("/api/auth/") || url.pathname === "/api/clear-user-data");
  await page.route(accountRoute, async (route) => {
    const request = route.request();
    const path = new URL(request.url()).pathname.slice("/api/".length);
    const cors = { "Access-Control-Allow-Origin": pageOrigin, "Access-Control-Allow-Headers": "*", "Access-Control-Allow-Methods": "GET, POST" };
    if (request.method() === "OPTIONS") return route.fulfill({ status: 204, headers: cors });
    const authorization = request.headers().authorization ?? null;
    fake.serviceCalls.push({ method: request.method(), path, authorization });
    const scripted = fake.serviceAnswers.get(path);
    if (scripted) {
      fake.serviceAnswers.delete(path);
      if (scripted.hold) return;
      return route.fulfill({ status: scripted.status, headers: { ...cors, "Content-Type": "application/json" }, body: JSON.stringify(scripted.body ?? {}) });
    }
    const token = authorization?.startsWith("Bearer ") ? authorization.slice(7) : null;
    let status = 200;
    let body: unknown = { success: true };
    if (path === "auth/get-session") body = token ? fake.sessionFor(token) : null;
    else if (path !== "auth/sign-out" && path !== "clear-user-data") {
      status = 404;
      body = { error: "Not found" };
    }
    await route.fulfill({ status, headers: { ...cors, "Content-Type": "application/json" }, body: JSON.stringify(body) }).catch(() => undefined);
  });
  await page.route(`${IPC}**`, async (route) => {
    const request = route.request();
    const allow = { "Access-Control-Allow-Origin": pageOrigin, "Access-Control-Allow-Headers": "*", "Access-Control-Allow-Methods": "POST" };
    if (request.method() === "OPTIONS") return route.fulfill({ status: 204, headers: allow });
    const cmd = decodeURIComponent(new URL(request.url()).pathname.slice(1));
    let args: Record<string, unknown>;
    let bytes = new Uint8Array();
    const headers = request.headers();
    if (headers["content-type"] === "application/octet-stream") {
      bytes = new Uint8Array(request.postDataBuffer() ?? Buffer.alloc(0));
      args = JSON.parse(decodeURIComponent(headers["tandrill-invoke-args"] ?? "%7B%7D")) as Record<string, unknown>;
    } else {
      const text = request.postData() ?? "";
      args = text === "" ? {} : (JSON.parse(text) as Record<string, unknown>);
    }
    const answer = await fake.handle(cmd, args, bytes);
    const raw = answer.bytes && answer.status < 400;
    await route.fulfill({
      status: answer.status,
      headers: { ...allow, "Content-Type": raw ? "application/octet-stream" : "application/json" },
      body: raw ? Buffer.from(answer.bytes!) : JSON.stringify(answer.body),
    }).catch(() => undefined);
  });
}

/** The translator's line for a key without a text. */
export const MISSING_MESSAGE = "Missing message:";

/**
 * What fails a test after it ran: policy violations, page errors, granted
 * commands the fake had no script for, and console lines of keys without a
 * text (the page then shows the key in place of the message).
 */
export async function sessionFaults(s: Session, expect: Pick<SessionOptions, "expectViolation" | "expectMissingMessage"> = {}): Promise<string[]> {
  const faults: string[] = [];
  if (!expect.expectViolation) {
    const v = await s.violations();
    if (v.length) faults.push(`policy violations: ${v.join("; ")}`);
  }
  if (s.errors.length) faults.push(`page errors: ${s.errors.map((e) => e.message).join("; ")}`);
  if (s.fake.unscripted.length) faults.push(`granted commands without a script: ${s.fake.unscripted.join(", ")}`);
  if (!expect.expectMissingMessage) {
    const missing = s.logs.filter((line) => line.includes(MISSING_MESSAGE));
    if (missing.length) faults.push(`missing messages: ${missing.join("; ")}`);
  }
  return faults;
}

/**
 * Stops an installed clock just ahead of the page's present time. Installed,
 * the clock still follows the wall clock, so on a busy machine the page would
 * see more time pass between two steps than the test moved it by.
 */
export async function pauseClock(page: Page, aheadMs = 10): Promise<void> {
  // The page's clock keeps running while the target travels to it; a target
  // it has already passed is refused, and a later one asked for.
  for (let attempt = 0; ; attempt++) {
    try {
      await page.clock.pauseAt(await page.evaluate((ahead) => Date.now() + ahead, aheadMs * 2 ** attempt));
      return;
    } catch (error) {
      if (attempt >= 8 || !String(error).includes("to the past")) throw error;
    }
  }
}

export function useSession(options: SessionOptions | (() => SessionOptions) = {}): { current: Session } {
  const ref = { current: undefined as unknown as Session };
  beforeEach(async () => {
    const opts = typeof options === "function" ? options() : options;
    const preset = opts.preset?.() ?? freshDesktop();
    const context = await (await sharedBrowser()).newContext({
      locale: "en-US",
      timezoneId: "UTC",
      colorScheme: opts.colorScheme ?? "light",
      ...(opts.viewport ? { viewport: opts.viewport } : {}),
      ...(opts.deviceScaleFactor ? { deviceScaleFactor: opts.deviceScaleFactor } : {}),
    });
    const pages: Page[] = [];
    const logs: string[] = [];
    const errors: Error[] = [];
    const fake = new FakeDesktopCore(preset, async (callback, payload) => {
      for (const p of pages) {
        await p
          .evaluate(([id, value]) => (window as unknown as { __TANDRILL_SHELL__: { dispatch(i: number, v: unknown): void } }).__TANDRILL_SHELL__.dispatch(id, value), [callback, payload] as const)
          .catch(() => undefined);
      }
    });
    let files: FakeFiles | undefined;
    if (opts.files) {
      files = new FakeFiles(await mkdtemp(join(tmpdir(), "tandrill-browser-host-")));
      await files.prepare();
      fake.useFiles(files);
    }
    await context.addInitScript(initScript, { label: fake.label, platform: preset.platform, ipc: IPC, asset: ASSET });
    if (!opts.liveSession) {
      await context.route("**/api/auth/get-session", (route) => {
        const allow = { "Access-Control-Allow-Origin": origin(), "Access-Control-Allow-Headers": "*", "Access-Control-Allow-Methods": "GET" };
        if (route.request().method() === "OPTIONS") return route.fulfill({ status: 204, headers: allow });
        return route.fulfill({ status: 200, headers: { ...allow, "Content-Type": "application/json" }, body: "null" });
      });
    }
    if (opts.storage) {
      await context.addInitScript((entries: Record<string, string>) => {
        // Seed once per context, before the first page script.
        if (sessionStorage.getItem("__seeded")) return;
        sessionStorage.setItem("__seeded", "1");
        for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
      }, opts.storage);
    }
    const page = await context.newPage();
    await wire(page, fake, pages, logs, errors);
    ref.current = {
      context,
      page,
      fake,
      files: files as FakeFiles,
      errors,
      logs,
      violations: async () => {
        const all: string[] = [];
        for (const p of pages) all.push(...(await p.evaluate(() => (window as unknown as { __cspViolations?: string[] }).__cspViolations ?? []).catch(() => [])));
        return all;
      },
      openPage: async () => {
        const p = await context.newPage();
        await wire(p, fake, pages, logs, errors);
        return p;
      },
    };
    expected = { expectViolation: opts.expectViolation, expectMissingMessage: opts.expectMissingMessage };
  });
  let expected: Pick<SessionOptions, "expectViolation" | "expectMissingMessage"> = {};
  afterEach(async () => {
    const s = ref.current;
    try {
      const faults = await sessionFaults(s, expected);
      if (faults.length) throw new Error(faults.join("\n"));
    } finally {
      await s.context.close();
      if (s.files) await rm(s.files.root, { recursive: true, force: true });
    }
  });
  return ref;
}
