// The program's account placements: the pieces the account side puts into
// the settings window, first-run setup and the start-up hook.
import type { AccountPlacements } from "../app/account-placements";
import { ResetFooter } from "../reset/dialog";
import { SignInStep, useSignInCompletion } from "../signin/screen";
import { AccountSection } from "./section";

export const PROGRAM_PLACEMENTS: AccountPlacements = Object.freeze({
  accountSection: AccountSection,
  syncStatusRow: null,
  invitationCard: null,
  enterprise: null,
  resetFooter: ResetFooter,
  signInStep: SignInStep,
  useSignInCompletion,
});
