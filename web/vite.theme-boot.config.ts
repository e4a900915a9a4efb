import { resolve } from "node:path";
import { defineConfig } from "vite";

// The blocking start-up script: one classic, unhashed file at the output root,
// built from the same theme module the settings registry uses.
const outDir = process.env.TANDRILL_WEB_OUT ?? resolve(import.meta.dirname, "dist");

export default defineConfig({
  publicDir: false,
  build: {
    outDir,
    emptyOutDir: false,
    target: "es2018",
    sourcemap: false,
    lib: {
      entry: resolve(import.meta.dirname, "src/theme-boot.ts"),
      formats: ["iife"],
      name: "tandrillThemeBoot",
      fileName: () => "theme-boot.js",
    },
  },
});
