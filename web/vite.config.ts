import { resolve } from "node:path";
import { defineConfig } from "vitest/config";

// The build output goes where CMake asks (its build tree), else to dist/.
const outDir = process.env.TANDRILL_WEB_OUT ?? resolve(__dirname, "dist");

export default defineConfig({
  build: {
    outDir,
    emptyOutDir: true,
    target: "es2022",
    // The page policy allows no inline script; keep every script a file.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  test: {
    include: ["src/**/*.test.ts"],
    environment: "node",
  },
});
