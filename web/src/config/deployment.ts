// Deployment settings, fixed at build time from the values the native build uses.

interface Deployment {
  serviceOrigin: string;
  downloadPage: string;
  siteOrigin: string;
  /** The privacy policy page, opened from setup and the sign-in screens. */
  privacyPolicyUrl: string;
  changeFeedUrl: string;
  s3Buckets: string;
  s3Region: string;
  storageDomain: string;
  version: string;
  /** The outside AI providers that the consent text names. */
  aiProvider: string;
  aiClassifyProvider: string;
}

declare const __TANDRILL_DEPLOYMENT__: Deployment;

export const deployment: Readonly<Deployment> = Object.freeze({ ...__TANDRILL_DEPLOYMENT__ });

/** The one place that reads the build mode: the Vite development server. */
export const developmentBuild: boolean = import.meta.env.DEV;
