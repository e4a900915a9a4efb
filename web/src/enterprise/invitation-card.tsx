// The invitation card of the General tab: shown while the user has a pending
// invitation and no enterprise view.
import { historyCatalog } from "../i18n/history";
import { useTranslator } from "../i18n/react";
import { SectionTitle, Row } from "../settings/window/rows";
import { useChange } from "./change";
import { useEnterprise } from "./hooks";

export function InvitationCard() {
  const t = useTranslator(historyCatalog);
  const { view, pending, api, refresh } = useEnterprise();
  const change = useChange(refresh, t("enterprise.error"));
  if (view || !pending) return null;
  return (
    <>
      <SectionTitle>{t("enterprise.title")}</SectionTitle>
      <Row name="enterprise-invitation">
        <p className="text-sm font-semibold">{pending.enterpriseName}</p>
        <p className="text-sm">{t("enterprise.invited", { name: pending.enterpriseName })}</p>
        {change.error && (
          <p role="alert" className="text-xs text-error">
            {change.error}
          </p>
        )}
        <div>
          <button type="button" className="btn btn-primary btn-sm" disabled={change.busy} onClick={() => void change.run(() => api.acceptInvitation(pending.id))}>
            {t("enterprise.accept")}
          </button>
        </div>
      </Row>
    </>
  );
}
