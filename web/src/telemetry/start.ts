// The telemetry services at start, in their order: the consent store and the
// two clients, the usage ping with "App Opened", the global error handlers,
// then the version change (read and written only under analytics consent).
import type { AnalyticsClient, TelemetryPorts } from "../desktop/host";
import type { AnalyticsBackend } from "./analytics";
import { createAnalyticsClient } from "./analytics";
import { createConsentStore, type ConsentStore } from "./consent";
import { createErrorClient, type Endpoint, type ErrorBackend, type ReportingClient } from "./errors";
import { createUsagePing, deviceExcluded, type UsageEnvironment } from "./usage";

export const LAST_VERSION_KEY = "tandrill.desktop.lastVersion";

export interface TelemetrySettings {
  serviceOrigin: string;
  analyticsKey: string;
  errorReportingEndpoint: string;
  version: string;
  platform: string;
  development: boolean;
  /** True when the auto-update port exists. */
  autoUpdate: boolean;
}

export interface TelemetryEnvironment {
  storage: Storage | null;
  consent?: ConsentStore;
  /** The window whose uncaught errors are reported; none in tests that do not want handlers. */
  window?: Pick<Window, "addEventListener" | "removeEventListener"> | null;
  fetch?: typeof fetch;
  usage?: Omit<UsageEnvironment, "storage">;
  loadAnalytics?: (allowed: () => boolean) => Promise<AnalyticsBackend>;
  loadErrors?: (endpoint: Endpoint, allowed: () => boolean) => Promise<ErrorBackend>;
}

export interface Telemetry extends TelemetryPorts {
  errors: ReportingClient;
}

/** The version change: only under analytics consent is the last version read, reported and written. */
export function reportVersionChange(consent: ConsentStore, analytics: AnalyticsClient, storage: Storage | null, version: string): void {
  if (!storage || !consent.isGranted("analytics")) return;
  try {
    const previous = storage.getItem(LAST_VERSION_KEY);
    if (previous !== null && previous !== version) analytics.track("desktop_update_completed", { previous_version: previous });
    storage.setItem(LAST_VERSION_KEY, version);
  } catch {
    // storage errors are silent
  }
}

export function startTelemetry(settings: TelemetrySettings, env: TelemetryEnvironment): Telemetry {
  const { storage } = env;
  const consent = env.consent ?? createConsentStore();
  const excluded = () => settings.development || deviceExcluded(storage);
  const base = `${settings.serviceOrigin.replace(/\/+$/, "")}/t`;
  const analyticsAllowed = () => consent.isGranted("analytics") && !excluded();
  const loadAnalytics =
    env.loadAnalytics ??
    (async (allowed: () => boolean) => {
      const { createAnalyticsBackend } = await import("./analytics-backend");
      return createAnalyticsBackend({ base, projectKey: settings.analyticsKey, allowed, fetch: env.fetch });
    });
  const analytics = createAnalyticsClient({
    consent,
    projectKey: settings.analyticsKey,
    globals: {
      desktop_version: settings.version,
      desktop_platform: settings.platform,
      desktop_auto_update: settings.autoUpdate,
    },
    excluded,
    load: () => loadAnalytics(analyticsAllowed),
  });
  const errorsAllowed = () => consent.isGranted("errorReporting");
  const loadErrors =
    env.loadErrors ??
    (async (endpoint: Endpoint, allowed: () => boolean) => {
      const { createErrorBackend } = await import("./error-backend");
      return createErrorBackend({ endpoint, release: settings.version, environment: "production", allowed, fetch: env.fetch });
    });
  const errors = createErrorClient({
    consent,
    endpoint: settings.errorReportingEndpoint,
    load: (endpoint) => loadErrors(endpoint, errorsAllowed),
  });

  const usage = createUsagePing({
    url: `${base}/usage`,
    development: settings.development,
    platform: settings.platform,
    version: settings.version,
    environment: { storage, fetch: env.fetch, ...env.usage },
  });
  usage?.track("App Opened");

  if (env.window) errors.installGlobalHandlers(env.window);

  reportVersionChange(consent, analytics, storage, settings.version);
  return { consent, analytics, errors, ...(usage ? { usage } : {}) };
}
