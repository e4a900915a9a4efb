import type { ChildProcess } from "node:child_process";
import type { Driver } from "./webdriver.mjs";
export function xclip(type: string, file: string): ChildProcess;
export function stopOwners(): void;
export function until<T>(what: string, fn: () => Promise<T | false | null | undefined>, ms?: number): Promise<T>;
export function startCapture(driver: Driver, dir: string): Promise<void>;
