// Sign-in, sign-out and account deletion, in the order the account session
// runs them. The session itself is read elsewhere (the session hook); these
// steps change what it reads and then ask it to read again.
import { messageOf } from "../desktop/errors";
import type { AuthClient } from "./auth-client";

export type LocalReset = (options: { preserveRecovery: boolean }) => Promise<void>;

export interface AccountSteps {
  tokens: { get(): string | null; set(token: string): void; clear(): void };
  keyStore: { clear(): Promise<void> };
  auth: Pick<AuthClient, "signOut">;
  /** POST "clear-user-data" {} under the API prefix, with the stored token. */
  clearUserData(): Promise<unknown>;
  /** Reads the session again. */
  refetch(): Promise<unknown>;
  /** Whether a session is known now (the last read found one). */
  sessionKnown(): boolean;
  /** Whether the account view has a user now. */
  hasUser(): boolean;
  /** Sets the credential-error flag. */
  credentialError(): void;
}

export interface AccountCommands {
  signUserIn(token: string): Promise<void>;
  signOut(reset: LocalReset): Promise<void>;
  /** Null on success or when nobody is signed in; the error otherwise. */
  deleteAccount(reset: LocalReset): Promise<unknown>;
}

export function createAccountCommands(steps: AccountSteps): AccountCommands {
  return {
    async signUserIn(token) {
      steps.tokens.set(token);
      await steps.refetch();
    },
    async signOut(reset) {
      const token = steps.tokens.get();
      const known = steps.sessionKnown();
      // The secrets go first, so that no failure below leaves the user signed in.
      steps.tokens.clear();
      try {
        await steps.keyStore.clear();
      } catch (error) {
        console.error("Error signing out:", messageOf(error));
      }
      if (known) {
        try {
          await steps.auth.signOut(token);
        } catch (error) {
          console.error("Error signing out:", messageOf(error));
        }
      }
      try {
        await reset({ preserveRecovery: true });
      } finally {
        await steps.refetch();
      }
    },
    async deleteAccount(reset) {
      if (!steps.hasUser()) return null;
      try {
        await steps.clearUserData();
        steps.tokens.clear();
        await steps.keyStore.clear();
        await reset({ preserveRecovery: false });
        await steps.refetch();
        return null;
      } catch (error) {
        console.error("Error deleting account:", messageOf(error));
        steps.credentialError();
        return error;
      }
    },
  };
}
