// The enterprise and company sign-in operations of the service, part of the
// user API. The four views read null for "no view" (an answer of null or 404);
// every other failure passes on as the client's error.
import { HttpRequestError, type ApiClient } from "../api/client";
import {
  readEnterpriseView,
  readPendingInvitation,
  readSsoView,
  readSummary,
  type EnterpriseRole,
  type EnterpriseSummary,
  type EnterpriseView,
  type GroupRole,
  type PendingInvitation,
  type SsoConnection,
  type SsoProtocol,
  type SsoView,
} from "./views";

export interface NewInvitation {
  email: string;
  role: EnterpriseRole;
  external: boolean;
  groupId: string | null;
}

export type ConnectionConfiguration = { samlMetadata: string } | { issuer: string; clientId: string; clientSecret: string };

export interface EnterpriseApi {
  getEnterprise(): Promise<EnterpriseView | null>;
  getPendingInvitation(): Promise<PendingInvitation | null>;
  getEnterpriseSummary(): Promise<EnterpriseSummary | null>;
  getSso(): Promise<SsoView | null>;

  acceptInvitation(id: string): Promise<unknown>;
  createInvitation(invitation: NewInvitation): Promise<unknown>;
  revokeInvitation(id: string): Promise<unknown>;
  setMemberRole(userId: string, role: EnterpriseRole): Promise<unknown>;
  removeMember(userId: string): Promise<unknown>;
  createGroup(name: string): Promise<unknown>;
  deleteGroup(id: string): Promise<unknown>;
  setGroupMember(groupId: string, userId: string, role: GroupRole): Promise<unknown>;
  removeGroupMember(groupId: string, userId: string): Promise<unknown>;
  setPolicy(change: { aiEnabled: boolean } | { mcpEnabled: boolean }): Promise<unknown>;
  reserveConnection(draft: { label: string; protocol: SsoProtocol; domains: string[] }): Promise<SsoConnection | null>;
  configureConnection(id: string, configuration: ConnectionConfiguration): Promise<unknown>;
  requestVerification(id: string): Promise<unknown>;
  verifyDomains(id: string): Promise<unknown>;
  enableConnection(id: string): Promise<unknown>;
  disableConnection(id: string): Promise<unknown>;
  rotateSecret(id: string, clientSecret: string): Promise<unknown>;
  deleteConnection(id: string): Promise<unknown>;
  setEnforcement(enforced: boolean): Promise<unknown>;
}

const seg = encodeURIComponent;

async function view<T>(client: ApiClient, path: string, read: (raw: unknown) => T | null): Promise<T | null> {
  try {
    return read(await client.get<unknown>(path));
  } catch (error) {
    if (error instanceof HttpRequestError && error.status === 404) return null;
    throw error;
  }
}

export function createEnterpriseApi(client: ApiClient): EnterpriseApi {
  const conn = (id: string, action: string) => `enterprise/sso/connections/${seg(id)}/${action}`;
  return {
    getEnterprise: () => view(client, "enterprise", readEnterpriseView),
    getPendingInvitation: () => view(client, "enterprise/invitations/pending", readPendingInvitation),
    getEnterpriseSummary: () => view(client, "enterprise/summary", readSummary),
    getSso: () => view(client, "enterprise/sso", readSsoView),

    acceptInvitation: (id) => client.post(`enterprise/invitations/${seg(id)}/accept`, { json: {} }),
    createInvitation: (i) =>
      client.post("enterprise/invitations", { json: { email: i.email, role: i.role, external: i.external, groupId: i.groupId } }),
    revokeInvitation: (id) => client.delete(`enterprise/invitations/${seg(id)}`),
    setMemberRole: (userId, role) => client.patch(`enterprise/members/${seg(userId)}`, { json: { role } }),
    removeMember: (userId) => client.delete(`enterprise/members/${seg(userId)}`),
    createGroup: (name) => client.post("enterprise/groups", { json: { name } }),
    deleteGroup: (id) => client.delete(`enterprise/groups/${seg(id)}`),
    setGroupMember: (groupId, userId, role) =>
      client.patch(`enterprise/groups/${seg(groupId)}/members/${seg(userId)}`, { json: { role } }),
    removeGroupMember: (groupId, userId) => client.delete(`enterprise/groups/${seg(groupId)}/members/${seg(userId)}`),
    setPolicy: (change) => client.patch("enterprise/policy", { json: change }),
    async reserveConnection(draft) {
      const raw = await client.post<unknown>("enterprise/sso", {
        json: { label: draft.label, protocol: draft.protocol, domains: draft.domains },
      });
      return readSsoView({ connections: [raw] })?.connections[0] ?? null;
    },
    configureConnection: (id, configuration) => client.put(conn(id, "configuration"), { json: configuration }),
    requestVerification: (id) => client.post(conn(id, "request-verification"), { json: {} }),
    verifyDomains: (id) => client.post(conn(id, "verify"), { json: {} }),
    enableConnection: (id) => client.post(conn(id, "enable"), { json: {} }),
    disableConnection: (id) => client.post(conn(id, "disable"), { json: {} }),
    rotateSecret: (id, clientSecret) => client.patch(conn(id, "secret"), { json: { clientSecret } }),
    deleteConnection: (id) => client.delete(`enterprise/sso/connections/${seg(id)}`),
    setEnforcement: (enforced) => client.patch("enterprise/sso/enforcement", { json: { enforced } }),
  };
}
