// Wiping what the front end keeps on this device: the shortcut release with
// the storage clear, the local-app reset the account dialogs use, and the
// clean-up the reset dialog runs while it signs out.
import { messageOf } from "../desktop/errors";

export interface ResetStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  clear(): void;
}

export const SHORTCUT_KEY = "shortcut";
export const SHORTCUT_SKIPPED_KEY = "tandrill.shortcutSetupSkipped";

export interface ResetLocalData {
  (options?: { preserveRecovery?: boolean; allAccounts?: boolean }): Promise<void>;
}

/** The stored shortcut text, or null when none (or an unreadable value) is stored. */
export function storedShortcut(storage: Pick<ResetStorage, "getItem">): string | null {
  const text = storage.getItem(SHORTCUT_KEY);
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === "string" && value !== "" ? value : null;
  } catch {
    return null;
  }
}

/** Releases `shortcut` (when there is one) through the host, then clears local storage. */
export async function releaseShortcutAndClearStorage(
  unregister: (shortcut: string) => Promise<void>,
  shortcut: string | null,
  storage: Pick<ResetStorage, "clear">,
): Promise<void> {
  if (shortcut) {
    try {
      await unregister(shortcut);
    } catch (error) {
      console.error("Failed to unregister the shortcut during reset:", messageOf(error));
    }
  }
  storage.clear();
}

export interface LocalAppResetInputs {
  unregister: (shortcut: string) => Promise<void>;
  storage: ResetStorage;
  resetLocalData: ResetLocalData;
  /** Revalidates the cached history list ("items"). */
  revalidateItems: () => unknown;
}

/** The local-app reset the account dialogs receive as `reset`. */
export function createLocalAppReset(inputs: LocalAppResetInputs) {
  return async (options?: { preserveRecovery?: boolean }): Promise<void> => {
    const shortcut = storedShortcut(inputs.storage);
    // Local storage is cleared only when a shortcut was stored.
    if (shortcut) await releaseShortcutAndClearStorage(inputs.unregister, shortcut, inputs.storage);
    await inputs.resetLocalData({ preserveRecovery: options?.preserveRecovery ?? true });
    await inputs.revalidateItems();
  };
}

export interface DialogCleanUpInputs {
  unregister: (shortcut: string) => Promise<void>;
  local: ResetStorage;
  session: Pick<ResetStorage, "clear">;
  resetLocalData: ResetLocalData;
  /** The shortcut stored before the reset began. */
  shortcutBefore: string | null;
}

/** The reset dialog's clean-up, run as the sign-out's reset. */
export async function dialogCleanUp(inputs: DialogCleanUpInputs): Promise<void> {
  inputs.local.setItem(SHORTCUT_KEY, JSON.stringify(null));
  inputs.local.setItem(SHORTCUT_SKIPPED_KEY, JSON.stringify(false));
  await releaseShortcutAndClearStorage(inputs.unregister, inputs.shortcutBefore, inputs.local);
  inputs.session.clear();
  // The dialog promises to erase this device's data: every account's
  // rejected records go, not only the bound one's.
  await inputs.resetLocalData({ allAccounts: true });
}
