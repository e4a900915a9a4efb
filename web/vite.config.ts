import { resolve } from "node:path";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";
import { deploymentDefines } from "./deployment.config.ts";

// The build output goes where CMake asks (its build tree), else to dist/.
const outDir = process.env.TANDRILL_WEB_OUT ?? resolve(import.meta.dirname, "dist");

export default defineConfig({
  plugins: [react(), tailwindcss()],
  define: deploymentDefines(),
  build: {
    outDir,
    emptyOutDir: true,
    target: "es2022",
    sourcemap: false,
    // The page policy allows no inline script; keep every script a file.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      input: {
        main: resolve(import.meta.dirname, "index.html"),
        editor: resolve(import.meta.dirname, "editor.html"),
        screenshot: resolve(import.meta.dirname, "screenshot.html"),
      },
      output: {
        entryFileNames: "assets/[name]-[hash:8].js",
        chunkFileNames: "assets/[name]-[hash:8].js",
        assetFileNames: "assets/[name]-[hash:8].[ext]",
      },
    },
  },
  test: {
    projects: [
      {
        extends: true,
        test: {
          name: "unit",
          include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
          environment: "node",
          // Rendered windows (settings, history) take well under a second
          // alone, but several seconds on a machine busy with builds.
          testTimeout: 20_000,
          setupFiles: ["tests/unit/setup.ts"],
        },
      },
      {
        extends: true,
        test: {
          name: "dist",
          include: ["tests/dist/**/*.test.ts"],
          environment: "node",
        },
      },
      {
        extends: true,
        test: {
          name: "bench",
          include: ["bench/boot.ts", "bench/drop.ts"],
          environment: "node",
        },
      },
      {
        extends: true,
        test: {
          // The real program under Xvfb; run through tests/support/x11-session.
          name: "capture-road",
          include: ["bench/capture-road.ts"],
          environment: "node",
        },
      },
      {
        extends: true,
        test: {
          // The real program on the store benchmark's history; run through tests/support/x11-session.
          name: "feed-bench",
          include: ["bench/feed.ts"],
          environment: "node",
        },
      },
      {
        extends: true,
        test: {
          // The real program on the store benchmark's history; run through tests/support/x11-session.
          name: "search-bench",
          include: ["bench/search.ts"],
          environment: "node",
        },
      },
      {
        extends: true,
        test: {
          // Two real programs and the fake service; run through tests/support/x11-session with a keyring.
          name: "sync-bench",
          include: ["bench/sync.ts"],
          environment: "node",
        },
      },
      {
        extends: true,
        test: {
          name: "browser",
          include: ["tests/browser/**/*.test.ts"],
          exclude: ["tests/browser/service/**"],
          environment: "node",
          globalSetup: ["tests/browser/global-setup.ts"],
          // Polls wait on the page and the fake host; a machine busy with other builds needs more than a second.
          expect: { poll: { timeout: 10_000 } },
          testTimeout: 30_000,
          hookTimeout: 60_000,
        },
      },
      {
        extends: true,
        test: {
          // The browser files that talk to the one shared fake remote service:
          // each test resets it, so these files run one after the other.
          name: "browser-service",
          include: ["tests/browser/service/**/*.test.ts"],
          environment: "node",
          fileParallelism: false,
          globalSetup: ["tests/browser/global-setup.ts"],
          expect: { poll: { timeout: 10_000 } },
          testTimeout: 30_000,
          hookTimeout: 60_000,
        },
      },
    ],
  },
});
