// Native rejections of item commands, turned into the front end's errors.
import { invoke, type InvokeArgs } from "../host";

export type ItemStoreErrorCode = "invalid" | "not_found" | "conflict" | "too_large";
export type ItemStoreStatus = 400 | 404 | 409 | 413;

const CODES: Record<ItemStoreStatus, ItemStoreErrorCode> = {
  400: "invalid",
  404: "not_found",
  409: "conflict",
  413: "too_large",
};

export class ItemStoreError extends Error {
  override readonly name = "ItemStoreError";
  constructor(
    message: string,
    readonly status: ItemStoreStatus,
    readonly code: ItemStoreErrorCode = CODES[status],
  ) {
    super(message);
  }
}

export interface ItemsError {
  status: number | null;
  message: string;
}

export function isItemsError(value: unknown): value is ItemsError {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  return typeof v.message === "string" && (v.status === null || typeof v.status === "number");
}

export function toItemStoreError(rejection: unknown): Error {
  if (isItemsError(rejection)) {
    const status = rejection.status;
    if (status !== null && Object.hasOwn(CODES, status)) return new ItemStoreError(rejection.message, status as ItemStoreStatus);
    return new Error(rejection.message);
  }
  if (rejection instanceof Error) return rejection;
  return new Error(String(rejection));
}

export async function invokeItemCommand<T>(command: string, args?: InvokeArgs): Promise<T> {
  try {
    return await invoke<T>(command, args);
  } catch (rejection) {
    throw toItemStoreError(rejection);
  }
}

/** The text of a rejection that may be a plain string or an error value. */
export function messageOf(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}
