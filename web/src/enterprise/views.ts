// The enterprise and company sign-in views as the service sends them, read
// leniently: a malformed part reads as absent (a list as empty), so a view the
// page half understands still renders and never breaks the settings page.
import type { EnterpriseGroup, EnterpriseRole, EnterpriseSummary } from "../history/collections/account";

export type { EnterpriseRole, EnterpriseSummary };
export type GroupRole = "admin" | "member";

export interface EnterpriseMember {
  userId: string;
  email: string;
  role: EnterpriseRole;
  external: boolean;
  groups: { id: string }[];
}

export interface EnterpriseInvitation {
  id: string;
  email: string;
  role: EnterpriseRole;
  groupId?: string;
}

export interface EnterpriseView {
  enterprise: { name: string; aiEnabled: boolean; mcpEnabled: boolean };
  membership: { role: EnterpriseRole; external: boolean };
  canManageMembers: boolean;
  canManagePolicy: boolean;
  members: EnterpriseMember[];
  groups: EnterpriseGroup[];
  invitations: EnterpriseInvitation[];
}

export interface PendingInvitation {
  id: string;
  enterpriseName: string;
}

export type SsoProtocol = "saml" | "oidc";
export type ConnectionStatus = "draft" | "pending_review" | "active" | "disabled" | "rejected";

export interface SsoConnectionDomain {
  domain: string;
  verificationName: string | null;
  verificationValue: string | null;
  verificationExpiresAt: string | null;
}

export interface SsoConnection {
  id: string;
  label: string;
  status: string;
  protocol: SsoProtocol;
  providerId: string | null;
  configurationPresent: boolean;
  reviewedBy: string | null;
  reviewReference: string | null;
  reviewNote: string | null;
  domains: SsoConnectionDomain[];
  endpoints: { callback: string | null; acs: string | null; entityId: string | null; metadata: string | null };
}

export interface SsoView {
  canManage: boolean;
  enforced: boolean;
  suspendedUntil: string | null;
  domains: { domain: string; readiness: string }[];
  connections: SsoConnection[];
}

type Raw = Record<string, unknown>;

const isObject = (v: unknown): v is Raw => typeof v === "object" && v !== null && !Array.isArray(v);
const obj = (v: unknown): Raw => (isObject(v) ? v : {});
const str = (v: unknown, fallback = ""): string => (typeof v === "string" ? v : fallback);
const optStr = (v: unknown): string | null => (typeof v === "string" ? v : null);
const bool = (v: unknown): boolean => v === true;
const objects = (v: unknown): Raw[] => (Array.isArray(v) ? v.filter(isObject) : []);
const role = (v: unknown): EnterpriseRole => (v === "owner" || v === "admin" ? v : "member");
const groupRole = (v: unknown): GroupRole | null => (v === "admin" || v === "member" ? v : null);

function readGroup(g: Raw): EnterpriseGroup {
  return {
    id: str(g.id),
    name: str(g.name),
    role: groupRole(g.role),
    members: objects(g.members).map((m) => ({ userId: str(m.userId), email: str(m.email), role: groupRole(m.role) ?? "member" })),
  };
}

export function readEnterpriseView(raw: unknown): EnterpriseView | null {
  if (!isObject(raw)) return null;
  const e = obj(raw.enterprise);
  const m = obj(raw.membership);
  return {
    enterprise: { name: str(e.name), aiEnabled: bool(e.aiEnabled), mcpEnabled: bool(e.mcpEnabled) },
    membership: { role: role(m.role), external: bool(m.external) },
    canManageMembers: bool(raw.canManageMembers),
    canManagePolicy: bool(raw.canManagePolicy),
    members: objects(raw.members).map((x) => ({
      userId: str(x.userId),
      email: str(x.email),
      role: role(x.role),
      external: bool(x.external),
      groups: objects(x.groups).map((g) => ({ id: str(g.id) })),
    })),
    groups: objects(raw.groups).map(readGroup),
    invitations: objects(raw.invitations).map((i) => {
      const out: EnterpriseInvitation = { id: str(i.id), email: str(i.email), role: role(i.role) };
      if (typeof i.groupId === "string") out.groupId = i.groupId;
      return out;
    }),
  };
}

export function readPendingInvitation(raw: unknown): PendingInvitation | null {
  if (!isObject(raw) || typeof raw.id !== "string") return null;
  return { id: raw.id, enterpriseName: str(raw.enterpriseName) };
}

export function readSummary(raw: unknown): EnterpriseSummary | null {
  if (!isObject(raw)) return null;
  const e = obj(raw.enterprise);
  const m = obj(raw.membership);
  return {
    enterprise: { id: str(e.id), name: str(e.name) },
    membership: { role: role(m.role), external: bool(m.external) },
    members: objects(raw.members).map((x) => ({ userId: str(x.userId), email: str(x.email), role: str(x.role, "member") })),
    groups: objects(raw.groups).map(readGroup),
  };
}

export function readSsoView(raw: unknown): SsoView | null {
  if (!isObject(raw)) return null;
  return {
    canManage: bool(raw.canManage),
    enforced: bool(raw.enforced),
    suspendedUntil: optStr(raw.suspendedUntil),
    domains: objects(raw.domains).map((d) => ({ domain: str(d.domain), readiness: str(d.readiness) })),
    connections: objects(raw.connections).map((c) => {
      const ep = obj(c.endpoints);
      return {
        id: str(c.id),
        label: str(c.label),
        status: str(c.status),
        protocol: c.protocol === "oidc" ? "oidc" : "saml",
        providerId: optStr(c.providerId),
        configurationPresent: bool(c.configurationPresent),
        reviewedBy: optStr(c.reviewedBy),
        reviewReference: optStr(c.reviewReference),
        reviewNote: optStr(c.reviewNote),
        domains: objects(c.domains).map((d) => ({
          domain: str(d.domain),
          verificationName: optStr(d.verificationName),
          verificationValue: optStr(d.verificationValue),
          verificationExpiresAt: optStr(d.verificationExpiresAt),
        })),
        endpoints: { callback: optStr(ep.callback), acs: optStr(ep.acs), entityId: optStr(ep.entityId), metadata: optStr(ep.metadata) },
      };
    }),
  };
}
