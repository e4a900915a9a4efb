// The program's account placements: the pieces the account side puts into
// the settings window, first-run setup and the start-up hook.
import type { AccountPlacements } from "../app/account-placements";
import { ENTERPRISE_PLACEMENT } from "../enterprise/placement";
import { ResetFooter } from "../reset/dialog";
import { SignInStep, useSignInCompletion } from "../signin/screen";
import { AccountSection } from "./section";

export const PROGRAM_PLACEMENTS: AccountPlacements = Object.freeze({
  accountSection: AccountSection,
  syncStatusRow: null,
  invitationCard: null,
  // The enterprise tab shows nothing until a view exists.
  enterprise: ENTERPRISE_PLACEMENT,
  resetFooter: ResetFooter,
  signInStep: SignInStep,
  useSignInCompletion,
});
