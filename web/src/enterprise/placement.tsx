// What the enterprise side puts into the settings window: the invitation card
// of the General tab, and the Enterprise tab (present while a view exists).
import type { EnterprisePlacement } from "../app/account-placements";
import { CompanySignInSection } from "./company-sign-in-section";
import { EnterpriseSection } from "./enterprise-section";
import { useEnterprise } from "./hooks";

export { InvitationCard } from "./invitation-card";

export function EnterprisePanel() {
  return (
    <>
      <EnterpriseSection />
      <CompanySignInSection />
    </>
  );
}

export const ENTERPRISE_PLACEMENT: EnterprisePlacement = {
  useView: () => useEnterprise().view !== null,
  Panel: EnterprisePanel,
};
