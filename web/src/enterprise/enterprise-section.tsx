// The enterprise section of the Enterprise tab: the header, the policy
// switches, groups, members and invitations. What shows follows the view's
// flags and the viewer's role; the service checks them again.
import { useState } from "react";
import { historyCatalog, type HistoryTranslate } from "../i18n/history";
import { useTranslator } from "../i18n/react";
import { Row, SectionTitle, SwitchRow } from "../settings/window/rows";
import { useChange } from "./change";
import { enterpriseUserIdAtom, useEnterprise } from "./hooks";
import { useAtomValue } from "jotai";
import type { EnterpriseApi } from "./api";
import type { EnterpriseRole, EnterpriseView } from "./views";
import type { EnterpriseGroup } from "../history/collections/account";

type T = HistoryTranslate;
type Run = (change: () => Promise<unknown>) => Promise<boolean>;

interface Ctx {
  t: T;
  view: EnterpriseView;
  api: EnterpriseApi;
  run: Run;
  busy: boolean;
  manager: boolean;
  owner: boolean;
  selfId: string | null;
}

export function EnterpriseSection() {
  const t = useTranslator(historyCatalog);
  const { view, api, refresh } = useEnterprise();
  const userId = useAtomValue(enterpriseUserIdAtom);
  const change = useChange(refresh, t("enterprise.error"));
  if (!view) return null;
  const ctx: Ctx = {
    t,
    view,
    api,
    run: change.run,
    busy: change.busy,
    manager: view.canManageMembers,
    owner: view.membership.role === "owner",
    selfId: userId,
  };
  return (
    <>
      <SectionTitle>{t("enterprise.title")}</SectionTitle>
      <Row name="enterprise-header">
        <div className="flex flex-wrap items-center gap-2">
          <span className="text-sm font-semibold">{view.enterprise.name}</span>
          <span className="badge badge-sm">{t("enterprise.role", { role: t(`enterprise.roles.${view.membership.role}`) })}</span>
          {view.membership.external && <span className="badge badge-sm badge-outline">{t("enterprise.external")}</span>}
        </div>
        {change.error && (
          <p role="alert" className="text-xs text-error">
            {change.error}
          </p>
        )}
      </Row>
      {view.canManagePolicy && <Policy {...ctx} />}
      <Groups {...ctx} />
      {ctx.manager && <Members {...ctx} />}
      {ctx.manager && <Invitations {...ctx} />}
    </>
  );
}

function Policy(ctx: Ctx) {
  const { t, view, api, run, busy } = ctx;
  return (
    <>
      <SectionTitle>{t("enterprise.policy")}</SectionTitle>
      <SwitchRow
        name="enterprise-ai"
        label={t("enterprise.ai")}
        checked={view.enterprise.aiEnabled}
        disabled={busy}
        onChange={() => void run(() => api.setPolicy({ aiEnabled: !view.enterprise.aiEnabled }))}
      />
      <SwitchRow
        name="enterprise-mcp"
        label={t("enterprise.mcp")}
        checked={view.enterprise.mcpEnabled}
        disabled={busy}
        onChange={() => void run(() => api.setPolicy({ mcpEnabled: !view.enterprise.mcpEnabled }))}
      />
      <p className="px-1 text-xs opacity-70">{t("enterprise.policyHint")}</p>
    </>
  );
}

function Groups(ctx: Ctx) {
  const { t, view, api, run, busy, manager } = ctx;
  const [name, setName] = useState("");
  const groups = manager ? view.groups : view.groups.filter((g) => g.role === "admin" || g.role === "member");
  const create = () => {
    const trimmed = name.trim();
    if (trimmed === "") return;
    void run(() => api.createGroup(trimmed)).then((ok) => ok && setName(""));
  };
  return (
    <>
      <SectionTitle>{t("enterprise.groups")}</SectionTitle>
      {groups.length === 0 && <p className="px-1 text-sm opacity-70">{t("enterprise.noGroups")}</p>}
      {groups.map((g) => (
        <Group key={g.id} ctx={ctx} group={g} />
      ))}
      {manager && (
        <Row name="enterprise-new-group">
          <div className="flex gap-2">
            <input
              className="input input-sm flex-1"
              aria-label={t("enterprise.newGroup")}
              placeholder={t("enterprise.newGroup")}
              value={name}
              disabled={busy}
              onChange={(e) => setName(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") {
                  e.preventDefault();
                  create();
                }
              }}
            />
            <button type="button" className="btn btn-sm" disabled={busy || name.trim() === ""} onClick={create}>
              {t("enterprise.create")}
            </button>
          </div>
        </Row>
      )}
    </>
  );
}

function Group(props: { ctx: Ctx; group: EnterpriseGroup }) {
  const { t, view, api, run, busy, manager } = props.ctx;
  const g = props.group;
  const [query, setQuery] = useState("");
  const [picked, setPicked] = useState<string[]>([]);
  const editor = manager || g.role === "admin";
  const inGroup = new Set(g.members.map((m) => m.userId));
  const available = view.members.filter((m) => !inGroup.has(m.userId));
  const q = query.trim().toLowerCase();
  const matching = available.filter((m) => q === "" || m.email.toLowerCase().includes(q) || m.role.includes(q));
  const add = () =>
    void run(async () => {
      for (const userId of picked) await api.setGroupMember(g.id, userId, "member");
    }).then((ok) => ok && setPicked([]));
  return (
    <Row name={`enterprise-group-${g.id}`}>
      <div className="flex items-center justify-between gap-2" data-enterprise-group={g.name}>
        <span className="text-sm font-semibold">{g.name}</span>
        <span className="text-xs opacity-70">{t("enterprise.groupMembers", { count: g.members.length })}</span>
        {manager && (
          <button type="button" className="btn btn-ghost btn-xs" disabled={busy} onClick={() => void run(() => api.deleteGroup(g.id))}>
            {t("enterprise.remove")}
          </button>
        )}
      </div>
      {g.members.length === 0 ? (
        <p className="text-xs opacity-70">{t("enterprise.emptyGroup")}</p>
      ) : (
        <div className="flex flex-wrap gap-1">
          {g.members.map((m) => (
            <span key={m.userId ?? m.email} className="badge badge-sm gap-1">
              {m.email} · {t(`enterprise.groupRoles.${m.role ?? "member"}`)}
              {editor && (
                <button
                  type="button"
                  className="btn btn-ghost btn-xs"
                  aria-label={t("enterprise.removeFromGroup", { email: m.email, group: g.name })}
                  disabled={busy}
                  onClick={() => void run(() => api.removeGroupMember(g.id, m.userId ?? ""))}
                >
                  ×
                </button>
              )}
            </span>
          ))}
        </div>
      )}
      {editor && (
        <div className="flex flex-col gap-1">
          {available.length === 0 ? (
            <p className="text-xs opacity-70">{t("enterprise.noAvailableMembers")}</p>
          ) : (
            <>
              <input
                className="input input-sm"
                aria-label={t("enterprise.searchMembers")}
                placeholder={t("enterprise.searchMembers")}
                value={query}
                disabled={busy}
                onChange={(e) => setQuery(e.target.value)}
              />
              {matching.length === 0 && <p className="text-xs opacity-70">{t("enterprise.noMatchingMembers")}</p>}
              {matching.map((m) => (
                <label key={m.userId} className="flex items-center gap-2 text-sm">
                  <input
                    type="checkbox"
                    className="checkbox checkbox-xs"
                    checked={picked.includes(m.userId)}
                    disabled={busy}
                    onChange={() => setPicked((p) => (p.includes(m.userId) ? p.filter((x) => x !== m.userId) : [...p, m.userId]))}
                  />
                  {m.email}
                </label>
              ))}
              {picked.length > 0 && (
                <div className="flex gap-1">
                  <button type="button" className="btn btn-ghost btn-xs" disabled={busy} onClick={() => setPicked([])}>
                    {t("enterprise.clear")}
                  </button>
                  <button type="button" className="btn btn-sm" disabled={busy} onClick={add}>
                    {t("enterprise.addMembers")}
                  </button>
                </div>
              )}
            </>
          )}
        </div>
      )}
    </Row>
  );
}

function Members(ctx: Ctx) {
  const { t, view, api, run, busy, owner, selfId } = ctx;
  const options: EnterpriseRole[] = owner ? ["member", "admin", "owner"] : ["member"];
  return (
    <>
      <SectionTitle>{t("enterprise.members")}</SectionTitle>
      {view.members.map((m) => {
        const editable = owner || m.role === "member";
        const self = m.userId === selfId;
        return (
          <Row key={m.userId} name={`enterprise-member-${m.userId}`}>
            <div className="flex flex-wrap items-center gap-2" data-enterprise-member={m.email}>
              <span className="text-sm">{m.email}</span>
              <span className="badge badge-sm">{t(`enterprise.roles.${m.role}`)}</span>
              {m.external && <span className="badge badge-sm badge-outline">{t("enterprise.external")}</span>}
              {editable && (
                <select
                  className="select select-xs"
                  aria-label={t("enterprise.roleFor", { email: m.email })}
                  value={m.role}
                  disabled={busy}
                  onChange={(e) => void run(() => api.setMemberRole(m.userId, e.target.value as EnterpriseRole))}
                >
                  {(options.includes(m.role) ? options : [m.role, ...options]).map((r) => (
                    <option key={r} value={r} disabled={!options.includes(r)}>
                      {t(`enterprise.roles.${r}`)}
                    </option>
                  ))}
                </select>
              )}
              {editable && !self && (
                <button type="button" className="btn btn-ghost btn-xs" disabled={busy} onClick={() => void run(() => api.removeMember(m.userId))}>
                  {t("enterprise.remove")}
                </button>
              )}
            </div>
          </Row>
        );
      })}
    </>
  );
}

function Invitations(ctx: Ctx) {
  const { t, view, api, run, busy, owner } = ctx;
  const [email, setEmail] = useState("");
  const [role, setRole] = useState<EnterpriseRole>("member");
  const [groupId, setGroupId] = useState<string>("");
  const [external, setExternal] = useState(false);
  const groupName = (id: string | undefined) => view.groups.find((g) => g.id === id)?.name;
  const invite = () => {
    const trimmed = email.trim();
    if (trimmed === "") return;
    void run(() => api.createInvitation({ email: trimmed, role, external: owner && external, groupId: groupId === "" ? null : groupId })).then(
      (ok) => {
        if (!ok) return;
        setEmail("");
        setGroupId("");
      },
    );
  };
  return (
    <>
      <SectionTitle>{t("enterprise.invitations")}</SectionTitle>
      <Row name="enterprise-invite">
        <input
          type="email"
          className="input input-sm"
          aria-label={t("enterprise.inviteEmail")}
          placeholder={t("enterprise.inviteEmail")}
          value={email}
          disabled={busy}
          onChange={(e) => setEmail(e.target.value)}
        />
        <div className="flex flex-wrap items-center gap-2">
          <select
            className="select select-xs"
            aria-label={t("enterprise.roleLabel")}
            value={role}
            disabled={busy}
            onChange={(e) => setRole(e.target.value as EnterpriseRole)}
          >
            <option value="member">{t("enterprise.roles.member")}</option>
            {owner && <option value="admin">{t("enterprise.roles.admin")}</option>}
          </select>
          <select
            className="select select-xs"
            aria-label={t("enterprise.groupLabel")}
            value={groupId}
            disabled={busy || view.groups.length === 0}
            onChange={(e) => setGroupId(e.target.value)}
          >
            <option value="">{t("enterprise.noGroup")}</option>
            {view.groups.map((g) => (
              <option key={g.id} value={g.id}>
                {g.name}
              </option>
            ))}
          </select>
          {owner && (
            <label className="flex items-center gap-1 text-xs">
              <input type="checkbox" role="switch" className="toggle toggle-xs" checked={external} disabled={busy} onChange={() => setExternal((v) => !v)} />
              {t("enterprise.externalException")}
            </label>
          )}
          <button type="button" className="btn btn-sm" disabled={busy || email.trim() === ""} onClick={invite}>
            {t("enterprise.invite")}
          </button>
        </div>
      </Row>
      {view.invitations.map((i) => (
        <Row key={i.id} name={`enterprise-invitation-${i.id}`}>
          <div className="flex flex-wrap items-center gap-2" data-enterprise-invitation={i.email}>
            <span className="text-sm">{i.email}</span>
            <span className="badge badge-sm">{t(`enterprise.roles.${i.role}`)}</span>
            {groupName(i.groupId) && <span className="badge badge-sm badge-outline">{groupName(i.groupId)}</span>}
            <button type="button" className="btn btn-ghost btn-xs" disabled={busy} onClick={() => void run(() => api.revokeInvitation(i.id))}>
              {t("enterprise.revoke")}
            </button>
          </div>
        </Row>
      ))}
    </>
  );
}
