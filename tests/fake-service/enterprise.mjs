// The fake's enterprise side: one fixture per account {view, pendingInvitation,
// summary, sso}, set by the control API. The four views answer what the fixture
// holds (null when unset); the operations change it and answer {}, after the
// same checks the service makes on the view's flags.

export const freshEnterprises = () => ({ fixtures: new Map(), next: 1 });

const EMPTY = () => ({ view: null, pendingInvitation: null, summary: null, sso: null });
const FORBIDDEN = { status: 403, body: { error: "Not allowed" } };
const NOT_FOUND = { status: 404, body: { error: "Not found" } };
const OK = { status: 200, body: {} };

function fixtureOf(state, userId) {
  let f = state.fixtures.get(userId);
  if (!f) {
    f = EMPTY();
    state.fixtures.set(userId, f);
  }
  return f;
}

/** Control: replaces the given parts of `userId`'s fixture; answers the whole fixture. */
export function setEnterpriseFixture(state, userId, parts) {
  const f = fixtureOf(state, userId);
  for (const key of ["view", "pendingInvitation", "summary", "sso"]) if (parts && key in parts) f[key] = parts[key] ?? null;
  return f;
}

export function enterpriseFixture(state, userId) {
  return state.fixtures.get(userId) ?? EMPTY();
}

const list = (v) => (Array.isArray(v) ? v : []);
const nextId = (state, prefix) => `${prefix}_${state.next++}`;

/**
 * Answers {status, body} for an enterprise route of the signed-in `userId`, or
 * undefined when `route` is not one. `email` is the account's own address.
 */
export function enterpriseRoute(state, userId, email, method, route, body) {
  if (route !== "enterprise" && !route.startsWith("enterprise/")) return undefined;
  const f = fixtureOf(state, userId);
  const key = `${method} ${route}`;
  if (key === "GET enterprise") return { status: 200, body: f.view };
  if (key === "GET enterprise/invitations/pending") return { status: 200, body: f.pendingInvitation };
  if (key === "GET enterprise/summary") return { status: 200, body: f.summary };
  if (key === "GET enterprise/sso") return { status: 200, body: f.sso };

  const parts = route.split("/").slice(1).map(decodeURIComponent);
  const accept = method === "POST" && parts.length === 3 && parts[0] === "invitations" && parts[2] === "accept";
  if (accept) {
    const pending = f.pendingInvitation;
    if (!pending || pending.id !== parts[1]) return NOT_FOUND;
    const membership = { role: "member", external: false };
    const me = { userId, email, role: "member", external: false, groups: [] };
    f.view = {
      enterprise: { name: pending.enterpriseName, aiEnabled: false, mcpEnabled: false },
      membership,
      canManageMembers: false,
      canManagePolicy: false,
      members: [me],
      groups: [],
      invitations: [],
    };
    f.summary = { enterprise: { id: pending.enterpriseId ?? `ent_${pending.id}`, name: pending.enterpriseName }, membership, members: [me], groups: [] };
    f.pendingInvitation = null;
    return OK;
  }

  if (parts[0] === "sso") return ssoRoute(state, f, method, parts.slice(1), body);

  const view = f.view;
  if (parts[0] === "policy" && parts.length === 1 && method === "PATCH") {
    if (!view?.canManagePolicy) return FORBIDDEN;
    view.enterprise ??= {};
    for (const k of ["aiEnabled", "mcpEnabled"]) if (typeof body?.[k] === "boolean") view.enterprise[k] = body[k];
    return OK;
  }
  const managed = parts[0] === "members" || parts[0] === "groups" || parts[0] === "invitations";
  if (!managed) return NOT_FOUND;
  if (!view?.canManageMembers) return FORBIDDEN;
  view.members = list(view.members);
  view.groups = list(view.groups);
  view.invitations = list(view.invitations);

  if (parts[0] === "invitations") {
    if (method === "POST" && parts.length === 1) {
      const invitation = { id: nextId(state, "inv"), email: body?.email, role: body?.role, external: !!body?.external };
      if (typeof body?.groupId === "string") invitation.groupId = body.groupId;
      view.invitations.push(invitation);
      return OK;
    }
    if (method === "DELETE" && parts.length === 2) {
      const before = view.invitations.length;
      view.invitations = view.invitations.filter((i) => i.id !== parts[1]);
      return view.invitations.length < before ? OK : NOT_FOUND;
    }
    return NOT_FOUND;
  }
  if (parts[0] === "members" && parts.length === 2) {
    const member = view.members.find((m) => m.userId === parts[1]);
    if (!member) return NOT_FOUND;
    if (method === "PATCH") {
      member.role = body?.role;
      return OK;
    }
    if (method === "DELETE") {
      view.members = view.members.filter((m) => m !== member);
      for (const g of view.groups) g.members = list(g.members).filter((m) => m.userId !== parts[1]);
      return OK;
    }
    return NOT_FOUND;
  }
  // groups
  if (method === "POST" && parts.length === 1) {
    view.groups.push({ id: nextId(state, "grp"), name: body?.name, role: null, members: [] });
    return OK;
  }
  const group = view.groups.find((g) => g.id === parts[1]);
  if (!group) return NOT_FOUND;
  if (method === "DELETE" && parts.length === 2) {
    view.groups = view.groups.filter((g) => g !== group);
    return OK;
  }
  if (parts.length === 4 && parts[2] === "members") {
    group.members = list(group.members);
    const userOf = parts[3];
    if (method === "PATCH") {
      const existing = group.members.find((m) => m.userId === userOf);
      if (existing) existing.role = body?.role;
      else {
        const member = view.members.find((m) => m.userId === userOf);
        if (!member) return NOT_FOUND;
        group.members.push({ userId: userOf, email: member.email, role: body?.role });
      }
      return OK;
    }
    if (method === "DELETE") {
      group.members = group.members.filter((m) => m.userId !== userOf);
      return OK;
    }
  }
  return NOT_FOUND;
}

function ssoRoute(state, f, method, parts, body) {
  const sso = f.sso;
  if (!sso?.canManage) return FORBIDDEN;
  sso.connections = list(sso.connections);
  if (method === "POST" && parts.length === 0) {
    const id = nextId(state, "sso");
    const protocol = body?.protocol === "oidc" ? "oidc" : "saml";
    const base = `https://fake.tandrill.test/sso/${id}`;
    const connection = {
      id,
      label: body?.label,
      status: "draft",
      protocol,
      providerId: `provider-${id}`,
      configurationPresent: false,
      reviewedBy: null,
      reviewReference: null,
      reviewNote: null,
      domains: list(body?.domains).map((domain) => ({ domain, verificationName: null, verificationValue: null, verificationExpiresAt: null })),
      endpoints:
        protocol === "saml"
          ? { callback: `${base}/callback`, acs: `${base}/acs`, entityId: `${base}/entity`, metadata: `${base}/metadata` }
          : { callback: `${base}/callback` },
    };
    sso.connections.push(connection);
    return { status: 200, body: connection };
  }
  if (method === "PATCH" && parts.length === 1 && parts[0] === "enforcement") {
    sso.enforced = !!body?.enforced;
    return OK;
  }
  if (parts[0] !== "connections" || parts.length < 2) return NOT_FOUND;
  const connection = sso.connections.find((c) => c.id === parts[1]);
  if (!connection) return NOT_FOUND;
  const action = `${method} ${parts.slice(2).join("/")}`;
  switch (action) {
    case "DELETE ":
      sso.connections = sso.connections.filter((c) => c !== connection);
      return OK;
    case "PUT configuration":
      connection.configurationPresent = true;
      return OK;
    case "POST request-verification":
      for (const d of list(connection.domains)) {
        d.verificationName = `_tandrill-verify.${d.domain}`;
        d.verificationValue = `tandrill-verify=${connection.id}`;
        d.verificationExpiresAt = "2030-01-01T00:00:00.000Z";
      }
      return OK;
    case "POST verify":
      connection.status = "pending_review";
      return OK;
    case "POST enable":
      connection.status = "active";
      return OK;
    case "POST disable":
      connection.status = "disabled";
      return OK;
    case "PATCH secret":
      return OK;
    default:
      return NOT_FOUND;
  }
}
