// The company sign-in section of the Enterprise tab: domain readiness,
// the enforcement switch, the connections with their actions, a new draft and
// the configuration form. Owner actions follow the view's `canManage`.
import { useState } from "react";
import { historyCatalog } from "../i18n/history";
import { useTranslator } from "../i18n/react";
import { Row, SectionTitle } from "../settings/window/rows";
import { useChange } from "./change";
import { useCompanySignIn } from "./hooks";
import type { SsoConnection, SsoProtocol } from "./views";

const formatTime = (iso: string | null): string => {
  if (!iso) return "—";
  const at = new Date(iso);
  if (Number.isNaN(at.getTime())) return "—";
  return new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" }).format(at);
};

/** "a.com, ,B.org " → ["a.com", "b.org"]. */
export function splitDomains(text: string): string[] {
  return text
    .split(",")
    .map((d) => d.trim().toLowerCase())
    .filter((d) => d !== "");
}

export function CompanySignInSection() {
  const t = useTranslator(historyCatalog);
  const { view, api, refresh } = useCompanySignIn();
  const change = useChange(refresh, t("enterpriseSso.error"));
  const { busy, run } = change;
  const [confirming, setConfirming] = useState(false);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [draft, setDraft] = useState({ label: "", protocol: "saml" as SsoProtocol, domains: "" });
  const [config, setConfig] = useState({ samlMetadata: "", issuer: "", clientId: "", clientSecret: "" });
  const [secrets, setSecrets] = useState<Record<string, string>>({});
  if (!view) return null;
  const manage = view.canManage;
  const selected = view.connections.find((c) => c.id === selectedId) ?? null;
  const readiness = (r: string) =>
    r === "ready" ? t("enterpriseSso.domainReady") : r === "unverified" ? t("enterpriseSso.domainUnverified") : t("enterpriseSso.domainMissing");
  const statusText = (s: string) =>
    s === "draft" || s === "pending_review" || s === "active" || s === "disabled" || s === "rejected" ? t(`enterpriseSso.statuses.${s}`) : s;

  const reserve = () =>
    void (async () => {
      let created: SsoConnection | null = null;
      const ok = await run(async () => {
        created = await api.reserveConnection({ label: draft.label.trim(), protocol: draft.protocol, domains: splitDomains(draft.domains) });
      });
      if (!ok) return;
      setDraft({ label: "", protocol: "saml", domains: "" });
      setSelectedId((created as SsoConnection | null)?.id ?? null);
    })();
  const save = (c: SsoConnection) =>
    void run(() =>
      api.configureConnection(
        c.id,
        c.protocol === "saml" ? { samlMetadata: config.samlMetadata } : { issuer: config.issuer, clientId: config.clientId, clientSecret: config.clientSecret },
      ),
    ).then((ok) => ok && setConfig({ samlMetadata: "", issuer: "", clientId: "", clientSecret: "" }));
  const remove = (c: SsoConnection) =>
    void run(() => api.deleteConnection(c.id)).then((ok) => {
      if (ok && selectedId === c.id) setSelectedId(null);
    });
  const rotate = (c: SsoConnection) =>
    void run(() => api.rotateSecret(c.id, secrets[c.id] ?? "")).then((ok) => ok && setSecrets((s) => ({ ...s, [c.id]: "" })));
  const configBlank =
    selected?.protocol === "saml" ? config.samlMetadata.trim() === "" : [config.issuer, config.clientId, config.clientSecret].some((v) => v.trim() === "");

  return (
    <>
      <SectionTitle>{t("enterpriseSso.title")}</SectionTitle>
      <p className="px-1 text-xs opacity-70">{t("enterpriseSso.hint")}</p>
      <Row name="sso-status">
        {change.error && (
          <p role="alert" className="text-xs text-error">
            {change.error}
          </p>
        )}
        {!manage && <p className="text-xs">{t("enterpriseSso.readOnly")}</p>}
        {view.suspendedUntil && <p className="text-xs">{t("enterpriseSso.suspendedUntil", { at: formatTime(view.suspendedUntil) })}</p>}
        <div className="flex flex-wrap gap-1">
          {view.domains.map((d) => (
            <span key={d.domain} className="badge badge-sm" data-sso-domain={d.domain}>
              {d.domain} · {readiness(d.readiness)}
            </span>
          ))}
        </div>
      </Row>
      {manage && (
        <Row name="sso-enforcement">
          <div className="flex flex-wrap gap-2">
            <button type="button" className="btn btn-sm" disabled={busy || view.enforced} onClick={() => setConfirming(true)}>
              {t("enterpriseSso.enforce")}
            </button>
            <button type="button" className="btn btn-sm" disabled={busy || !view.enforced} onClick={() => void run(() => api.setEnforcement(false))}>
              {t("enterpriseSso.relax")}
            </button>
          </div>
          {confirming && (
            <div role="alertdialog" aria-label={t("enterpriseSso.enforce")} className="flex flex-col gap-2">
              <p className="text-sm">{t("enterpriseSso.enforceConfirmBody")}</p>
              <div className="flex gap-2">
                <button
                  type="button"
                  className="btn btn-sm btn-warning"
                  disabled={busy}
                  onClick={() => {
                    setConfirming(false);
                    void run(() => api.setEnforcement(true));
                  }}
                >
                  {t("enterpriseSso.enforceConfirm")}
                </button>
                <button type="button" className="btn btn-sm" onClick={() => setConfirming(false)}>
                  {t("enterpriseSso.cancel")}
                </button>
              </div>
            </div>
          )}
          <p className="text-xs opacity-70">{t("enterpriseSso.enforcementHint")}</p>
        </Row>
      )}
      {view.connections.length === 0 && <p className="px-1 text-sm opacity-70">{t("enterpriseSso.empty")}</p>}
      {view.connections.map((c) => (
        <Row key={c.id} name={`sso-connection-${c.id}`}>
          <div data-sso-connection={c.label} className="flex flex-col gap-1">
            <p className="text-sm font-semibold">{[c.label, statusText(c.status)].join(" · ")}</p>
            <p className="text-xs">{[c.protocol.toUpperCase(), c.providerId ?? ""].filter((x) => x !== "").join(" · ")}</p>
            {c.reviewedBy && <p className="text-xs">{`${t("enterpriseSso.reviewedBy", { name: c.reviewedBy })} · ${c.reviewReference ?? "—"}`}</p>}
            {c.reviewNote && <p className="text-xs">{t("enterpriseSso.reviewNote", { note: c.reviewNote })}</p>}
            {c.domains.map((d) => (
              <div key={d.domain} className="text-xs">
                <span>{d.domain}</span>
                {d.verificationValue && (
                  <dl className="grid grid-cols-[auto_1fr] gap-x-2">
                    <dt>{t("enterpriseSso.dnsName")}</dt>
                    <dd>{d.verificationName ?? "—"}</dd>
                    <dt>{t("enterpriseSso.dnsValue")}</dt>
                    <dd>{d.verificationValue}</dd>
                    <dt>{t("enterpriseSso.dnsExpires")}</dt>
                    <dd>{formatTime(d.verificationExpiresAt)}</dd>
                  </dl>
                )}
              </div>
            ))}
            <dl className="grid grid-cols-[auto_1fr] gap-x-2 text-xs" aria-label={t("enterpriseSso.endpoints")}>
              <dt>{t("enterpriseSso.callback")}</dt>
              <dd>{c.endpoints.callback ?? "—"}</dd>
              {c.protocol === "saml" && (
                <>
                  <dt>{t("enterpriseSso.acs")}</dt>
                  <dd>{c.endpoints.acs ?? "—"}</dd>
                  <dt>{t("enterpriseSso.entityId")}</dt>
                  <dd>{c.endpoints.entityId ?? "—"}</dd>
                  <dt>{t("enterpriseSso.metadata")}</dt>
                  <dd>{c.endpoints.metadata ?? "—"}</dd>
                </>
              )}
            </dl>
            <div className="flex flex-wrap gap-1">
              <button type="button" className="btn btn-xs" disabled={busy} onClick={() => setSelectedId(c.id)}>
                {t("enterpriseSso.configure")}
              </button>
              {manage && c.status === "draft" && c.configurationPresent && (
                <>
                  <button type="button" className="btn btn-xs" disabled={busy} onClick={() => void run(() => api.requestVerification(c.id))}>
                    {t("enterpriseSso.requestToken")}
                  </button>
                  <button type="button" className="btn btn-xs" disabled={busy} onClick={() => void run(() => api.verifyDomains(c.id))}>
                    {t("enterpriseSso.verify")}
                  </button>
                </>
              )}
              {manage && c.status === "disabled" && (
                <button type="button" className="btn btn-xs" disabled={busy} onClick={() => void run(() => api.enableConnection(c.id))}>
                  {t("enterpriseSso.enable")}
                </button>
              )}
              {manage && c.status === "active" && (
                <button type="button" className="btn btn-xs" disabled={busy} onClick={() => void run(() => api.disableConnection(c.id))}>
                  {t("enterpriseSso.disable")}
                </button>
              )}
              {manage && (c.status === "draft" || c.status === "rejected" || c.status === "disabled") && (
                <button type="button" className="btn btn-xs" disabled={busy} onClick={() => remove(c)}>
                  {t("enterpriseSso.delete")}
                </button>
              )}
            </div>
            {manage && c.status === "active" && c.protocol === "oidc" && (
              <div className="flex gap-1">
                <input
                  type="password"
                  className="input input-xs"
                  aria-label={t("enterpriseSso.clientSecret")}
                  placeholder={t("enterpriseSso.clientSecret")}
                  value={secrets[c.id] ?? ""}
                  disabled={busy}
                  autoComplete="off"
                  onChange={(e) => setSecrets((s) => ({ ...s, [c.id]: e.target.value }))}
                />
                <button type="button" className="btn btn-xs" disabled={busy || (secrets[c.id] ?? "").length < 8} onClick={() => rotate(c)}>
                  {t("enterpriseSso.rotateSecret")}
                </button>
              </div>
            )}
          </div>
        </Row>
      ))}
      {manage && (
        <Row name="sso-new-connection">
          <p className="text-sm font-semibold">{t("enterpriseSso.newConnection")}</p>
          <input
            className="input input-sm"
            aria-label={t("enterpriseSso.label")}
            placeholder={t("enterpriseSso.label")}
            value={draft.label}
            disabled={busy}
            onChange={(e) => setDraft((d) => ({ ...d, label: e.target.value }))}
          />
          <div className="flex gap-3 text-sm" role="radiogroup">
            {(["saml", "oidc"] as const).map((p) => (
              <label key={p} className="flex items-center gap-1">
                <input
                  type="radio"
                  name="sso-protocol"
                  className="radio radio-xs"
                  checked={draft.protocol === p}
                  disabled={busy}
                  onChange={() => setDraft((d) => ({ ...d, protocol: p }))}
                />
                {p.toUpperCase()}
              </label>
            ))}
          </div>
          <input
            className="input input-sm"
            aria-label={t("enterpriseSso.domains")}
            placeholder={t("enterpriseSso.domains")}
            value={draft.domains}
            disabled={busy}
            onChange={(e) => setDraft((d) => ({ ...d, domains: e.target.value }))}
          />
          <div>
            <button
              type="button"
              className="btn btn-sm"
              disabled={busy || draft.label.trim() === "" || splitDomains(draft.domains).length === 0}
              onClick={reserve}
            >
              {t("enterpriseSso.reserve")}
            </button>
          </div>
        </Row>
      )}
      {selected && (
        <Row name="sso-configuration">
          <p className="text-sm font-semibold">{`${t("enterpriseSso.configure")} · ${selected.label}`}</p>
          {selected.protocol === "saml" ? (
            <textarea
              className="textarea textarea-sm"
              aria-label={t("enterpriseSso.samlMetadata")}
              placeholder={t("enterpriseSso.samlMetadata")}
              value={config.samlMetadata}
              disabled={busy}
              onChange={(e) => setConfig((c) => ({ ...c, samlMetadata: e.target.value }))}
            />
          ) : (
            <>
              <input className="input input-sm" aria-label={t("enterpriseSso.issuer")} placeholder={t("enterpriseSso.issuer")} value={config.issuer} disabled={busy} onChange={(e) => setConfig((c) => ({ ...c, issuer: e.target.value }))} />
              <input className="input input-sm" aria-label={t("enterpriseSso.clientId")} placeholder={t("enterpriseSso.clientId")} value={config.clientId} disabled={busy} onChange={(e) => setConfig((c) => ({ ...c, clientId: e.target.value }))} />
              <input type="password" autoComplete="off" className="input input-sm" aria-label={t("enterpriseSso.clientSecret")} placeholder={t("enterpriseSso.clientSecret")} value={config.clientSecret} disabled={busy} onChange={(e) => setConfig((c) => ({ ...c, clientSecret: e.target.value }))} />
            </>
          )}
          <p className="text-xs opacity-70">{t("enterpriseSso.warning")}</p>
          <div>
            <button type="button" className="btn btn-sm" disabled={busy || selected.configurationPresent || configBlank} onClick={() => save(selected)}>
              {t("enterpriseSso.save")}
            </button>
          </div>
        </Row>
      )}
    </>
  );
}
