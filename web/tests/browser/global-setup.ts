// Builds nothing: serves the current dist/ and the fixture build for the browser tests.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import type { TestProject } from "vitest/node";
import { serve } from "./server";

declare module "vitest" {
  export interface ProvidedContext {
    origin: string;
  }
}

const webDir = resolve(import.meta.dirname, "../..");

export default async function setup(project: TestProject) {
  const dist = process.env.TANDRILL_WEB_DIST ?? resolve(webDir, "dist");
  const fixtures = resolve(webDir, "node_modules/.tandrill-fixtures");
  if (!existsSync(resolve(dist, "index.html"))) throw new Error(`no build in ${dist}: run npm run build first`);
  execFileSync("npx", ["vite", "build", "--config", "tests/browser/fixtures/vite.config.ts", "--logLevel", "error"], {
    cwd: webDir,
    // The fixture pages talk to the test build's service origin (the fake service), as the policy allows.
    env: { TANDRILL_SERVICE_ORIGIN: "http://localhost:3002", ...process.env, TANDRILL_FIXTURE_OUT: fixtures },
    stdio: "inherit",
  });
  const { server, origin } = await serve({ "/fixtures/": fixtures, "/": dist });
  project.provide("origin", origin);
  return () => new Promise<void>((ok) => server.close(() => ok()));
}
