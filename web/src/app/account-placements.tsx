// The places where the account side puts its pieces into the settings window,
// first-run setup and the start-up hook. Every slot is empty by default; an
// empty slot renders nothing, so no page shows a dead button, link or tab.
import { createContext, useContext, type ComponentType, type ReactNode } from "react";

export interface EnterprisePlacement {
  /** Whether an enterprise view exists for the current user; called as a hook. */
  useView(): boolean;
  /** The Enterprise panel under the window's tabs. */
  Panel: ComponentType;
}

export interface SignInStepProps {
  /** Leaves the account step once a signed-in user is present. */
  leave(): void;
  /** Told when the sign-in moves between idle, opening and waiting for the browser. */
  onStateChange?(state: "idle" | "opening" | "waiting"): void;
}

export interface AccountPlacements {
  /** Settings, first row: the Account section (which renders `syncStatusRow` itself). */
  accountSection: ComponentType | null;
  /** Inside the Account section, after "Your Account". */
  syncStatusRow: ComponentType | null;
  /** Settings, right after the Account section. */
  invitationCard: ComponentType | null;
  enterprise: EnterprisePlacement | null;
  /** Settings, last row: the "Reset Tandrill" footer. */
  resetFooter: ComponentType | null;
  /** The account step's browser sign-in, beside "Continue without an account". */
  signInStep: ComponentType<SignInStepProps> | null;
  /** The start-up hook's first effect; called as a hook once per mount. */
  useSignInCompletion(): void;
}

function noSignInCompletion(): void {
  // Nothing to finish until browser sign-in exists.
}

export const EMPTY_PLACEMENTS: AccountPlacements = Object.freeze({
  accountSection: null,
  syncStatusRow: null,
  invitationCard: null,
  enterprise: null,
  resetFooter: null,
  signInStep: null,
  useSignInCompletion: noSignInCompletion,
});

/** The program's own placements, as the account side fills them. */
export { PROGRAM_PLACEMENTS } from "../account/placements";

const PlacementsContext = createContext<AccountPlacements>(EMPTY_PLACEMENTS);

export function AccountPlacementsProvider(props: { value: AccountPlacements; children?: ReactNode }) {
  return <PlacementsContext.Provider value={props.value}>{props.children}</PlacementsContext.Provider>;
}

export function useAccountPlacements(): AccountPlacements {
  return useContext(PlacementsContext);
}
