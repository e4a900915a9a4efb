// The enterprise operations of the user API against the fake service, started
// in process on a free port.
import { afterAll, beforeAll, beforeEach, describe, expect, test } from "vitest";
import { createFakeService, type FakeService } from "../../../tests/fake-service/service.mjs";
import { createApiClient, createUserApi, HttpRequestError, type UserApi } from "../api/client";

let service: FakeService;
let origin: string;

async function control(path: string, body: unknown, method = "POST"): Promise<any> {
  const res = await fetch(`${origin}/__control/${path}`, {
    method,
    headers: { "Content-Type": "application/json" },
    body: method === "GET" ? undefined : JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`${path}: ${res.status} ${await res.text()}`);
  return res.json();
}

const userApi = (token: string): UserApi => createUserApi(createApiClient({ baseURL: origin, getToken: () => token }));
const log = async () => ((await control("log", null, "GET")) as { method: string; route: string; body: unknown }[]).filter((e) => e.route.startsWith("enterprise"));

const ownerView = (over: Record<string, unknown> = {}) => ({
  enterprise: { name: "Acme", aiEnabled: false, mcpEnabled: false },
  membership: { role: "owner", external: false },
  canManageMembers: true,
  canManagePolicy: true,
  members: [
    { userId: "u_a", email: "a@acme.test", role: "owner", external: false, groups: [] },
    { userId: "u_b", email: "b@acme.test", role: "member", external: false, groups: [] },
  ],
  groups: [],
  invitations: [],
  ...over,
});

beforeAll(async () => {
  service = createFakeService();
  origin = `http://127.0.0.1:${await service.listen(0)}`;
});
afterAll(() => service.close());
beforeEach(async () => {
  await control("reset", {});
  await control("accounts", { userId: "u_a", email: "a@acme.test", token: "tok-a" });
  await control("accounts", { userId: "u_b", email: "b@acme.test", token: "tok-b" });
});

describe("enterprise views", () => {
  test("an unset fixture answers null for all four views", async () => {
    const api = userApi("tok-a");
    expect(await Promise.all([api.getEnterprise(), api.getPendingInvitation(), api.getEnterpriseSummary(), api.getSso()])).toEqual([
      null,
      null,
      null,
      null,
    ]);
  });

  test("views are per account and read leniently", async () => {
    await control("enterprise", {
      userId: "u_a",
      view: { enterprise: { name: "Acme" }, membership: { role: "admin" }, members: "nope", groups: [{ id: "g1", name: "Ops" }], invitations: null },
      sso: { canManage: true, domains: [{ domain: "acme.test", readiness: "ready" }], connections: 5 },
    });
    const a = userApi("tok-a");
    const view = await a.getEnterprise();
    expect(view).toMatchObject({ membership: { role: "admin", external: false }, canManageMembers: false, members: [], invitations: [] });
    expect(view?.groups).toEqual([{ id: "g1", name: "Ops", role: null, members: [] }]);
    expect(await a.getSso()).toMatchObject({ canManage: true, enforced: false, connections: [], suspendedUntil: null });
    expect(await userApi("tok-b").getEnterprise()).toBeNull();
  });

  test("a 404 reads as no view; another failure passes on", async () => {
    await control("script", { route: "enterprise", answers: [{ status: 404 }, { status: 500, body: { error: "Down" } }] });
    const api = userApi("tok-a");
    expect(await api.getEnterprise()).toBeNull();
    await expect(api.getEnterprise()).rejects.toMatchObject({ status: 500, message: "Down" });
  });
});

describe("enterprise operations", () => {
  test("each operation sends its method, path and body, and changes the fixture", async () => {
    await control("enterprise", { userId: "u_a", view: ownerView(), sso: { canManage: true, enforced: false, domains: [], connections: [] } });
    const api = userApi("tok-a");
    await api.createGroup("Ops");
    const groupId = (await api.getEnterprise())!.groups[0]!.id;
    await api.setGroupMember(groupId, "u_b", "member");
    await api.removeGroupMember(groupId, "u_b");
    await api.deleteGroup(groupId);
    await api.createInvitation({ email: "c@acme.test", role: "admin", external: true, groupId: null });
    const invitationId = (await api.getEnterprise())!.invitations[0]!.id;
    await api.revokeInvitation(invitationId);
    await api.setMemberRole("u_b", "admin");
    await api.removeMember("u_b");
    await api.setPolicy({ aiEnabled: true });
    await api.setPolicy({ mcpEnabled: true });
    const connection = await api.reserveConnection({ label: "Okta", protocol: "oidc", domains: ["acme.test"] });
    expect(connection).toMatchObject({ label: "Okta", protocol: "oidc", status: "draft", configurationPresent: false });
    const id = connection!.id;
    await api.configureConnection(id, { issuer: "https://idp.test", clientId: "cid", clientSecret: "s3cret-value" });
    await api.requestVerification(id);
    await api.verifyDomains(id);
    await api.enableConnection(id);
    await api.rotateSecret(id, "another-secret");
    await api.disableConnection(id);
    await api.deleteConnection(id);
    await api.setEnforcement(true);

    const sent = (await log()).filter((e) => e.method !== "GET").map((e) => [e.method, e.route, e.body]);
    const c = `enterprise/sso/connections/${id}`;
    expect(sent).toEqual([
      ["POST", "enterprise/groups", { name: "Ops" }],
      ["PATCH", `enterprise/groups/${groupId}/members/u_b`, { role: "member" }],
      ["DELETE", `enterprise/groups/${groupId}/members/u_b`, null],
      ["DELETE", `enterprise/groups/${groupId}`, null],
      ["POST", "enterprise/invitations", { email: "c@acme.test", role: "admin", external: true, groupId: null }],
      ["DELETE", `enterprise/invitations/${invitationId}`, null],
      ["PATCH", "enterprise/members/u_b", { role: "admin" }],
      ["DELETE", "enterprise/members/u_b", null],
      ["PATCH", "enterprise/policy", { aiEnabled: true }],
      ["PATCH", "enterprise/policy", { mcpEnabled: true }],
      ["POST", "enterprise/sso", { label: "Okta", protocol: "oidc", domains: ["acme.test"] }],
      ["PUT", `${c}/configuration`, { issuer: "https://idp.test", clientId: "cid", clientSecret: "s3cret-value" }],
      ["POST", `${c}/request-verification`, {}],
      ["POST", `${c}/verify`, {}],
      ["POST", `${c}/enable`, {}],
      ["PATCH", `${c}/secret`, { clientSecret: "another-secret" }],
      ["POST", `${c}/disable`, {}],
      ["DELETE", c, null],
      ["PATCH", "enterprise/sso/enforcement", { enforced: true }],
    ]);
    const after = await control("enterprise-fixture", { userId: "u_a" });
    expect(after.view.members.map((m: { userId: string }) => m.userId)).toEqual(["u_a"]);
    expect(after.view.enterprise).toMatchObject({ aiEnabled: true, mcpEnabled: true });
    expect(after.sso).toMatchObject({ enforced: true, connections: [] });
  });

  test("ids are URL-encoded in the path", async () => {
    await control("enterprise", { userId: "u_a", view: ownerView({ members: [{ userId: "a b+c", email: "x@acme.test", role: "member" }] }) });
    await userApi("tok-a").setMemberRole("a b+c", "admin");
    expect((await log()).at(-1)).toMatchObject({ route: "enterprise/members/a%20b%2Bc", body: { role: "admin" } });
  });

  test.each([
    ["members without canManageMembers", { canManageMembers: false }, (api: UserApi) => api.removeMember("u_b")],
    ["groups without canManageMembers", { canManageMembers: false }, (api: UserApi) => api.createGroup("Ops")],
    [
      "invitations without canManageMembers",
      { canManageMembers: false },
      (api: UserApi) => api.createInvitation({ email: "c@acme.test", role: "member", external: false, groupId: null }),
    ],
    ["the policy without canManagePolicy", { canManagePolicy: false }, (api: UserApi) => api.setPolicy({ aiEnabled: true })],
    ["company sign-in without the sso view's canManage", {}, (api: UserApi) => api.setEnforcement(true)],
  ])("%s is refused with 403 Not allowed", async (_name, flags, run) => {
    await control("enterprise", { userId: "u_a", view: ownerView(flags), sso: { canManage: false, connections: [] } });
    const error = await run(userApi("tok-a")).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(HttpRequestError);
    expect(error).toMatchObject({ status: 403, message: "Not allowed" });
    expect((await control("enterprise-fixture", { userId: "u_a" })).view).toEqual(ownerView(flags));
  });

  test("accepting the pending invitation makes the account a member", async () => {
    await control("enterprise", { userId: "u_b", pendingInvitation: { id: "inv 1", enterpriseName: "Acme" } });
    const api = userApi("tok-b");
    expect(await api.getPendingInvitation()).toEqual({ id: "inv 1", enterpriseName: "Acme" });
    await expect(api.acceptInvitation("other")).rejects.toMatchObject({ status: 404 });
    await api.acceptInvitation("inv 1");
    expect((await log()).at(-1)).toMatchObject({ method: "POST", route: "enterprise/invitations/inv%201/accept", body: {} });
    expect(await api.getPendingInvitation()).toBeNull();
    expect(await api.getEnterprise()).toMatchObject({
      enterprise: { name: "Acme" },
      membership: { role: "member" },
      members: [{ userId: "u_b", email: "b@acme.test" }],
    });
    expect(await api.getEnterpriseSummary()).toMatchObject({ enterprise: { name: "Acme" }, membership: { role: "member" } });
  });

  test("the enterprise routes need a session", async () => {
    await expect(userApi("nobody").getEnterprise()).rejects.toMatchObject({ status: 401 });
  });
});
