// The screenshot overlay page: reads the capture session, shows the editor
// surface, and hands the user's choice (or a cancel) back to the native side.
// It boots with the theme script, its own catalog group and invoke alone.
import "../ui/styles.css";
import "@fontsource/geist-sans/latin-400.css";
import { createRoot } from "react-dom/client";
import { convertAssetSrc } from "../host/asset";
import { invoke } from "../host/invoke";
import { defineCatalog } from "../i18n/catalog";
import { screenshotMessages } from "../i18n/history/screenshot";
import type { Translate } from "../i18n/catalog";
import type { Markup } from "./model/annotations";
import type { EditorAction } from "./model/editor";
import type { Crop } from "./model/geometry";
import { EditorSurface } from "./surface/surface";

performance.mark("screenshot:module-start");
// Marks the page so the shell's tests can tell which module ran.
document.documentElement.dataset.page = "screenshot";

interface Session {
  path: string;
  width: number;
  height: number;
  frame: { x: number; y: number; width: number; height: number };
  settings: { canExtract: boolean; canDescribe: boolean; notice: string | null };
}

const catalog = defineCatalog("history", { screenshot: screenshotMessages });
const t = catalog.translator() as Translate;

let cancelled = false;
function cancel(): void {
  if (cancelled) return;
  cancelled = true;
  invoke("end_screenshot_capture", { keepPixels: false }).catch((error) =>
    console.error("Failed to close the screenshot overlay:", error),
  );
}

function handOver(action: EditorAction, crop: Crop, markup: Markup | null): void {
  invoke("screenshot_choice", { choice: { action, crop, markup } }).catch((error) => {
    console.error("Failed to hand the screenshot to Tandrill:", error);
    cancel();
  });
}

async function start(): Promise<void> {
  let session: Session;
  try {
    session = await invoke<Session>("screenshot_editor_session");
  } catch (error) {
    console.error("Failed to open the screenshot:", error);
    cancel();
    return;
  }
  performance.mark("screenshot:session");
  const root = createRoot(document.getElementById("root")!);
  root.render(
    <EditorSurface
      capture={{
        src: convertAssetSrc(session.path),
        pixelWidth: session.width,
        pixelHeight: session.height,
        frame: { width: session.frame.width, height: session.frame.height },
      }}
      canExtract={session.settings.canExtract}
      canDescribe={session.settings.canDescribe}
      notice={session.settings.notice}
      t={t}
      present={async () => {
        try {
          return await invoke("present_screenshot_capture");
        } finally {
          performance.mark("screenshot:presented");
        }
      }}
      dismiss={cancel}
      onAction={handOver}
      onDecoded={() => {
        performance.mark("screenshot:decoded");
        requestAnimationFrame(() => requestAnimationFrame(() => performance.mark("screenshot:first-paint")));
      }}
    />,
  );
}

void start();
