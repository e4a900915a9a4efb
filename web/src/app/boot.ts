// The three start-up queries and the app services built from them.
import type { SessionTokenStorage } from "../api/token-store";
import { deployment, developmentBuild } from "../config/deployment";
import type { LinuxSupportReport } from "../desktop/capabilities";
import { createDesktopHost, readPlatform } from "../desktop/host";
import { startTelemetry } from "../telemetry/start";
import { DesktopLocalAssets } from "../assets/local";
import { renderPngInPage } from "../capture/drop";
import { createDropTransfer } from "../capture/stage";
import { invoke } from "../host";
import { newId } from "../model/ids";
import { sanitizeRichHtml } from "../ui/sanitize";
import { createDesktopApp, type AppServices } from "./services";
import { createCipher } from "../crypto/cipher";
import { createAccountKeyStore } from "../keys/account-key-store";
import { createSignInFlow } from "../signin/flow";
import { recipientFactory } from "../signin/recipient";
import type { AutoUpdateOptions, AutoUpdatePort } from "../updates/port";

export interface BootInputs {
  openTokenStorage: () => Promise<SessionTokenStorage>;
  /** Loads the auto-update module and creates its port. */
  createAutoUpdate?: (options: AutoUpdateOptions) => Promise<AutoUpdatePort>;
  /** Leaves sync unconfigured, so the page works on the local history alone (the fixture pages). */
  localOnly?: boolean;
}

async function linuxSupport(platform: string): Promise<LinuxSupportReport | null> {
  if (platform !== "linux") return null;
  try {
    return await invoke<LinuxSupportReport>("get_linux_support");
  } catch (error) {
    console.error("Linux support detection failed; paste and global shortcuts are disabled:", error);
    return null;
  }
}

async function selfUpdateSupported(platform: string): Promise<boolean> {
  if (platform !== "linux") return false;
  try {
    return (await invoke<boolean>("is_auto_update_supported")) === true;
  } catch (error) {
    console.error("Automatic update support could not be read; updates are off:", error);
    return false;
  }
}

/** Local storage, or none where the page may not reach it. */
function pageStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export async function startAppServices(inputs: BootInputs): Promise<AppServices> {
  const platform = readPlatform();
  const [tokenStorage, report, updates] = await Promise.all([
    inputs.openTokenStorage(),
    linuxSupport(platform),
    selfUpdateSupported(platform),
  ]);
  let autoUpdate: AutoUpdatePort | undefined;
  if (updates && inputs.createAutoUpdate) {
    try {
      autoUpdate = await inputs.createAutoUpdate({ serviceOrigin: deployment.serviceOrigin, version: deployment.version });
    } catch (error) {
      console.error("Automatic updates are unavailable:", error);
    }
  }
  const telemetry = startTelemetry(
    {
      serviceOrigin: deployment.serviceOrigin,
      analyticsKey: deployment.analyticsKey,
      errorReportingEndpoint: deployment.errorReportingEndpoint,
      version: deployment.version,
      platform,
      development: developmentBuild,
      autoUpdate: autoUpdate != null,
    },
    { storage: pageStorage(), window },
  );
  const cipher = createCipher();
  const auth = createSignInFlow({
    webOrigin: deployment.serviceOrigin,
    cipher,
    createRecipient: recipientFactory({
      cipher,
      webOrigin: deployment.serviceOrigin,
      keyStore: createAccountKeyStore(),
      clientInfo: { kind: "desktop", version: deployment.version },
    }),
  });
  const host = createDesktopHost({
    platform,
    linuxSupport: report,
    autoUpdate,
    development: developmentBuild,
    downloadPage: deployment.downloadPage,
    serviceOrigin: deployment.serviceOrigin,
    auth,
    localAssets: new DesktopLocalAssets(),
    telemetry,
    dropTransfer: createDropTransfer({ deps: { newId, sanitize: sanitizeRichHtml, renderPng: renderPngInPage } }),
  });
  return createDesktopApp({
    host,
    serviceOrigin: deployment.serviceOrigin,
    version: deployment.version,
    tokenStorage,
    feedbackOs: platform,
    ...(inputs.localOnly
      ? {}
      : {
          sync: {
            changeFeedUrl: deployment.changeFeedUrl,
            buckets: deployment.s3Buckets,
            region: deployment.s3Region,
            storageDomain: deployment.storageDomain,
            developmentBuild,
          },
        }),
  });
}
