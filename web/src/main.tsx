// The main page's boot.
import "./ui/fonts.css";
import "./ui/styles.css";
import { RouterProvider } from "@tanstack/react-router";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { openSessionTokenStorage } from "./api/token-store";
import { startAppServices } from "./app/boot";
import { TandrillProviders } from "./app/providers";
import { createAppRouter } from "./app/routes";
import { LocalizationProvider } from "./i18n/react";
import { holdMotionWhileHidden } from "./ui/hidden-motion";

async function boot(): Promise<void> {
  holdMotionWhileHidden();
  const services = await startAppServices({
    openTokenStorage: () => openSessionTokenStorage(),
    // Only a program that can update itself loads the updater's code.
    createAutoUpdate: async (options) => (await import("./updates/port")).createAutoUpdatePort(options),
  });
  const router = createAppRouter();
  const root = document.getElementById("root");
  if (!root || root.hasChildNodes()) return;
  createRoot(root).render(
    <StrictMode>
      <LocalizationProvider locale="en">
        <TandrillProviders services={services}>
          <RouterProvider router={router} />
        </TandrillProviders>
      </LocalizationProvider>
    </StrictMode>,
  );
}

boot().catch((error: unknown) => console.error(error instanceof Error ? error.message : error));
