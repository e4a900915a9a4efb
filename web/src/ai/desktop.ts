// The desktop's AI clients: the device client over the secret store's device
// token and the local store's enrichment command, and the account client over
// the session's API client.
import type { ApiClient } from "../api/client";
import { invoke } from "../host/invoke";
import { createAccountAiClient, createDeviceAiClient, type AiClient, type DeviceAiClient } from "./client";

export interface DesktopAi {
  deviceAi: DeviceAiClient;
  aiFor(signedIn: boolean): AiClient;
}

export function createDesktopAi(options: { http: ApiClient; serviceOrigin: string }): DesktopAi {
  const deviceAi = createDeviceAiClient({
    serviceOrigin: options.serviceOrigin,
    tokens: {
      get: async () => {
        const token = await invoke<unknown>("get_device_ai_token");
        return typeof token === "string" && token ? token : null;
      },
      set: async (token) => void (await invoke("set_device_ai_token", { token })),
    },
    // Whichever client asked, the result goes into the local store.
    applyEnrichment: async (input) => void (await invoke("items_apply_ai_enrichment", { input })),
  });
  const account = createAccountAiClient(options.http);
  // The account client keeps the device client's consent operations' shape but talks to the account.
  return { deviceAi, aiFor: (signedIn) => (signedIn ? account : deviceAi) };
}
