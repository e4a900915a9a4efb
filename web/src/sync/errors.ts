// Errors of the sync client that the engine classifies by type.

export const ACCOUNT_KEY_MISSING = "This device needs your passkey or recovery key before it can sync";

/** No account key is stored for the signed-in user on this device. */
export class AccountKeyMissingError extends Error {
  override readonly name = "AccountKeyMissingError";
  constructor() {
    super(ACCOUNT_KEY_MISSING);
  }
}

/** A failure while preparing a push's assets; keeps the cause for the classification. */
export class AssetHookError extends Error {
  override readonly name = "AssetHookError";
  override readonly cause: unknown;
  constructor(cause: unknown) {
    super(cause instanceof Error ? cause.message : String(cause));
    this.cause = cause;
  }
}
