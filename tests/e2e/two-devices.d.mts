// Types of the two-program harness for the TypeScript benchmarks.
import type { Driver } from "./webdriver.mjs";
export interface SecondSession {
  DBUS_SESSION_BUS_ADDRESS: string;
  DISPLAY: string;
  HOME: string;
}
export function startSecondSession(options: { support: string; scratch: string; dataDir: string }): Promise<{ driver: Driver; stop(): Promise<void>; session: SecondSession }>;
export function signIn(driver: Driver, options: { token: string; userId: string; accountKey: string }): Promise<void>;
