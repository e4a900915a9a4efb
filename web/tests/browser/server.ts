// Serves a built folder the way the shell serves its asset table: exact paths
// only, content type by kind, and on HTML the policy the test build sends.
import { createHash } from "node:crypto";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { extname, join, relative, resolve } from "node:path";

const webDir = resolve(import.meta.dirname, "../..");
const repo = resolve(webDir, "..");

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".png": "image/png",
  ".json": "application/json",
};

/** The test build's deployment values, from the file CMake reads. */
function testDeployment(): Record<string, string> {
  const d = JSON.parse(readFileSync(join(webDir, "deployment.defaults.json"), "utf8"));
  return {
    serviceOrigin: d.test.serviceOrigin,
    siteOrigin: d.test.siteOrigin,
    changeFeedUrl: d.test.changeFeedUrl,
    storageBucket: d.s3Buckets,
    storageRegion: d.s3Region,
    storageDomain: d.storageDomain,
    updateHost: d.updateHost,
  };
}

function files(dir: string, root = dir): string[] {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    return statSync(p).isDirectory() ? files(p, root) : ["/" + relative(root, p)];
  });
}

/** The policy header: the production directive table with the script hashes of `dir`. */
export function policyFor(dir: string): string {
  const table = JSON.parse(readFileSync(join(repo, "src/context/csp.json"), "utf8")).production as Record<string, string[]>;
  const values = testDeployment();
  const hashes = [
    ...new Set(
      files(dir)
        .filter((f) => f.endsWith(".js"))
        .map((f) => `'sha256-${createHash("sha256").update(readFileSync(join(dir, f))).digest("base64")}'`),
    ),
  ].sort();
  return Object.entries(table)
    .map(([name, sources]) => {
      // The test endpoint for error reports is on the service's origin: it adds no source.
      const list = sources
        .filter((s) => s !== "{errorReportingOrigin}")
        .map((s) => s.replace(/\{(\w+)\}/g, (_m, key: string) => values[key] ?? `{${key}}`));
      if (name === "script-src") list.push(...hashes);
      return [name, ...list].join(" ");
    })
    .join("; ");
}

export function serve(dirs: Record<string, string>): Promise<{ server: Server; origin: string }> {
  const tables = Object.fromEntries(
    Object.entries(dirs).map(([prefix, dir]) => [prefix, { dir, paths: new Set(files(dir)), csp: policyFor(dir) }]),
  );
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    for (const [prefix, t] of Object.entries(tables)) {
      if (!path.startsWith(prefix)) continue;
      const inner = "/" + path.slice(prefix.length);
      if (!t.paths.has(inner)) break;
      const type = TYPES[extname(inner)] ?? "application/octet-stream";
      const headers: Record<string, string> = { "Content-Type": type, "Cache-Control": "no-store" };
      if (inner.endsWith(".html")) headers["Content-Security-Policy"] = t.csp;
      res.writeHead(200, headers);
      res.end(readFileSync(join(t.dir, inner)));
      return;
    }
    res.writeHead(404, { "Content-Type": "text/plain" });
    res.end("not found");
  });
  return new Promise((ok) =>
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      ok({ server, origin: `http://127.0.0.1:${port}` });
    }),
  );
}
