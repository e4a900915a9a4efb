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
  /** The analytics project key; empty (or of another form) turns analytics off. */
  analyticsKey: string;
  /** Where error reports go; anything but a valid endpoint turns reporting off. */
  errorReportingEndpoint: string;
  /** The service that receives feedback, as the feedback notice names it; empty for a generic name. */
  feedbackServiceName: string;
}

declare const __TANDRILL_DEPLOYMENT__: Deployment;

export const deployment: Readonly<Deployment> = Object.freeze({ ...__TANDRILL_DEPLOYMENT__ });

/** The one place that reads the build mode: the Vite development server. */
export const developmentBuild: boolean = import.meta.env.DEV;
