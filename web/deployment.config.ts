// Deployment settings reach the bundle at build time. CMake passes the values
// the native build uses as TANDRILL_* variables; without them the production
// defaults apply, read from the same file CMake reads.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { parseBucketSetting } from "./src/uploads/buckets.ts";

const defaults = JSON.parse(readFileSync(resolve(import.meta.dirname, "deployment.defaults.json"), "utf8")) as Record<string, string>;
const pkg = JSON.parse(readFileSync(resolve(import.meta.dirname, "package.json"), "utf8")) as { version: string };

const variables: Record<string, string> = {
  serviceOrigin: "TANDRILL_SERVICE_ORIGIN",
  downloadPage: "TANDRILL_DOWNLOAD_PAGE",
  siteOrigin: "TANDRILL_SITE_ORIGIN",
  privacyPolicyUrl: "TANDRILL_PRIVACY_POLICY_URL",
  changeFeedUrl: "TANDRILL_CHANGE_FEED_URL",
  s3Buckets: "TANDRILL_S3_BUCKETS",
  s3Region: "TANDRILL_S3_REGION",
  storageDomain: "TANDRILL_STORAGE_DOMAIN",
  aiProvider: "TANDRILL_AI_PROVIDER",
  aiClassifyProvider: "TANDRILL_AI_CLASSIFY_PROVIDER",
  analyticsKey: "TANDRILL_ANALYTICS_KEY",
  errorReportingEndpoint: "TANDRILL_ERROR_REPORTING_ENDPOINT",
  feedbackServiceName: "TANDRILL_FEEDBACK_SERVICE_NAME",
};

export function deploymentValues(): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [key, variable] of Object.entries(variables)) {
    out[key] = process.env[variable] || defaults[key] || "";
  }
  out.version = process.env.TANDRILL_VERSION || pkg.version;
  // Read as the program reads it, so that a bad setting fails here, not at run time.
  parseBucketSetting(out.s3Buckets ?? "", out.s3Region ?? "");
  return out;
}

export function deploymentDefines(): Record<string, string> {
  return { __TANDRILL_DEPLOYMENT__: JSON.stringify(deploymentValues()) };
}
