// The system's URL handlers in a test HOME: a recording handler that appends
// each URL it is given to `$HOME/opened-urls`, and, when asked, the fake
// system browser for plain http addresses (tests/support/fake-browser.mjs).
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));

/** The file both handlers append to. */
export const openedUrlsFile = () => path.join(process.env.HOME, "opened-urls");

/** The recorded lines so far. */
export function openedUrls() {
  try {
    return fs.readFileSync(openedUrlsFile(), "utf8").split("\n").filter((l) => l !== "");
  } catch {
    return [];
  }
}

export function installUrlHandler({ browser = false } = {}) {
  const apps = path.join(process.env.XDG_DATA_HOME, "applications");
  fs.mkdirSync(apps, { recursive: true });
  const script = path.join(process.env.HOME, "record-url");
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedUrlsFile()}'\n`, { mode: 0o755 });
  fs.writeFileSync(
    path.join(apps, "tandrill-test-url.desktop"),
    `[Desktop Entry]\nType=Application\nName=Record URL\nExec=${script} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\nNoDisplay=true\n`,
  );
  let defaults = "[Default Applications]\nx-scheme-handler/https=tandrill-test-url.desktop\nx-scheme-handler/mailto=tandrill-test-url.desktop\n";
  if (browser) {
    const fakeBrowser = path.resolve(here, "../support/fake-browser.mjs");
    fs.writeFileSync(
      path.join(apps, "tandrill-test-browser.desktop"),
      `[Desktop Entry]\nType=Application\nName=Test Browser\nExec=/usr/bin/node ${fakeBrowser} %u\nMimeType=x-scheme-handler/http;\nNoDisplay=true\n`,
    );
    defaults += "x-scheme-handler/http=tandrill-test-browser.desktop\n";
  }
  fs.mkdirSync(process.env.XDG_CONFIG_HOME, { recursive: true });
  fs.writeFileSync(path.join(process.env.XDG_CONFIG_HOME, "mimeapps.list"), defaults);
}
