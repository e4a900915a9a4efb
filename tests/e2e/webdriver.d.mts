// Types of the WebDriver client for the TypeScript benchmarks.
export class Driver {
  static start(): Promise<Driver>;
  newSession(binary: string, args: string[]): Promise<unknown>;
  run<T = unknown>(body: string, ...args: unknown[]): Promise<T>;
  stop(): Promise<void>;
}
export function freePort(): Promise<number>;
export const newId: () => string;
export function invokeFromPage<T = unknown>(driver: Driver, cmd: string, args?: unknown): Promise<T>;
export function enterApp(driver: Driver): Promise<void>;
