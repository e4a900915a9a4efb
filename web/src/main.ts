// The placeholder page: proves that it booted and reached native code.
import { app, invoke } from "./host";

interface SettingsStatus {
  clipboardIntegrationEnabled: boolean;
  sourceAttributionEnabled: boolean;
}

async function boot(): Promise<void> {
  const version = await app.getVersion();
  const status = await invoke<SettingsStatus>("get_clipboard_settings_status");
  document.getElementById("version")!.textContent = version;
  document.getElementById("settings")!.textContent = JSON.stringify(status);
  document.body.dataset.booted = "true";
}

boot().catch((error: unknown) => {
  document.body.dataset.booted = "failed";
  document.getElementById("settings")!.textContent = String(error);
});
