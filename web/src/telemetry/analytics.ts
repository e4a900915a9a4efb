// The analytics client: named events with their allowed properties, sent only
// while "analytics" is granted, through a backend loaded on first use.
import type { AnalyticsClient, AnalyticsProperties } from "../desktop/host";
import type { ConsentStore } from "./consent";
import { createGatedRunner } from "./runner";

/** A three-letter vendor prefix, an underscore and 43 letters and digits. */
const PROJECT_KEY = /^[A-Za-z]{3}_[A-Za-z0-9]{43}$/;

export const isProjectKey = (key: string | null | undefined): key is string => typeof key === "string" && PROJECT_KEY.test(key);

/** What the analytics backend module exports; see analytics-backend.ts. */
export interface AnalyticsBackend {
  capture(name: string, properties: AnalyticsProperties): Promise<void>;
  captureImmediate(name: string, properties: AnalyticsProperties): void;
  stop(): void;
}

export interface AnalyticsClientOptions {
  consent: ConsentStore;
  /** The project key; anything not of the key's form turns analytics off. */
  projectKey: string;
  /** Added to every event, under the event's own properties. */
  globals: AnalyticsProperties;
  /** True while the device is excluded from analytics (read at each event). */
  excluded: () => boolean;
  /** Loads the backend; called only on the first granted use. */
  load: () => Promise<AnalyticsBackend>;
}

const NOTHING: AnalyticsClient = Object.freeze({ track: () => undefined, trackImmediate: () => undefined });

export function createAnalyticsClient(options: AnalyticsClientOptions): AnalyticsClient {
  if (!isProjectKey(options.projectKey)) return NOTHING;
  const { consent, globals, excluded } = options;
  const runner = createGatedRunner<AnalyticsBackend>({ consent, category: "analytics", load: options.load });
  const allowed = () => {
    try {
      return !excluded();
    } catch {
      return false;
    }
  };
  const merged = (properties?: AnalyticsProperties): AnalyticsProperties => ({ ...globals, ...(properties ?? {}) });
  return {
    track(name, properties) {
      if (!allowed()) return;
      const props = merged(properties);
      runner.run((backend) => backend.capture(name, props));
    },
    trackImmediate(name, properties) {
      if (!allowed()) return;
      const props = merged(properties);
      runner.runImmediate((backend) => backend.captureImmediate(name, props));
    },
  };
}
