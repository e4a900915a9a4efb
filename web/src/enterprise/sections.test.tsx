// @vitest-environment jsdom
// The enterprise settings sections over the real user API and the fake
// service's enterprise fixture.
import { cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { createStore, Provider } from "jotai";
import type { ReactNode } from "react";
import { SWRConfig } from "swr";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test } from "vitest";
import { createApiClient, createUserApi } from "../api/client";
import { UserApiProvider } from "../app/providers";
import { enterpriseUserIdAtom } from "./hooks";
import { EnterprisePanel, InvitationCard } from "./placement";
import { startChildFakeService, type ChildFakeService } from "./testing/fake-service";

let service: ChildFakeService;

beforeAll(async () => {
  service = await startChildFakeService();
});
afterAll(() => service.stop());
afterEach(cleanup);
beforeEach(async () => {
  await service.control("reset");
  await service.control("accounts", { userId: "me", email: "me@acme.test", token: "tok-me" });
});

const sent = async () =>
  ((await service.control("log", null, "GET")) as { method: string; route: string; body: unknown }[])
    .filter((e) => e.method !== "GET" && e.route.startsWith("enterprise"))
    .map((e) => [e.method, e.route, e.body]);

function mount(ui: ReactNode, userId: string | null = "me") {
  const store = createStore();
  store.set(enterpriseUserIdAtom, userId);
  const api = createUserApi(createApiClient({ baseURL: service.origin, getToken: () => (store.get(enterpriseUserIdAtom) ? `tok-${store.get(enterpriseUserIdAtom)}` : null) }));
  render(
    <Provider store={store}>
      <SWRConfig value={{ provider: () => new Map(), dedupingInterval: 0 }}>
        <UserApiProvider api={api}>{ui}</UserApiProvider>
      </SWRConfig>
    </Provider>,
  );
  return store;
}

const members = [
  { userId: "me", email: "me@acme.test", role: "owner", external: false, groups: [] },
  { userId: "u_adm", email: "adm@acme.test", role: "admin", external: false, groups: [] },
  { userId: "u_mem", email: "mem@acme.test", role: "member", external: true, groups: [] },
];
const groups = [
  { id: "g_in", name: "Mine", role: "member", members: [{ userId: "me", email: "me@acme.test", role: "member" }] },
  { id: "g_out", name: "Other", role: null, members: [] },
];
const viewFor = (role: string, manager: boolean, policy = false) => ({
  enterprise: { name: "Acme", aiEnabled: false, mcpEnabled: true },
  membership: { role, external: false },
  canManageMembers: manager,
  canManagePolicy: policy,
  members: members.map((m) => (m.userId === "me" ? { ...m, role } : m)),
  groups,
  invitations: [{ id: "inv_1", email: "new@acme.test", role: "member", groupId: "g_in" }],
});

const roleSelectOptions = () =>
  Object.fromEntries(
    screen.queryAllByRole("combobox", { name: /^Role for / }).map((s) => [
      s.getAttribute("aria-label")!.slice("Role for ".length),
      within(s).getAllByRole("option").filter((o) => !(o as HTMLOptionElement).disabled).map((o) => o.textContent),
    ]),
  );

describe("enterprise section", () => {
  test.each([
    ["owner", true, { "me@acme.test": ["Member", "Admin", "Owner"], "adm@acme.test": ["Member", "Admin", "Owner"], "mem@acme.test": ["Member", "Admin", "Owner"] }, ["Mine", "Other"], ["Member", "Admin"], true],
    ["admin", true, { "mem@acme.test": ["Member"] }, ["Mine", "Other"], ["Member"], false],
    ["member", false, {}, ["Mine"], null, false],
  ])("%s (manager %s)", async (role, manager, selects, shownGroups, inviteRoles, externalSwitch) => {
    await service.control("enterprise", { userId: "me", view: viewFor(role as string, manager as boolean) });
    mount(<EnterprisePanel />);
    await screen.findByText("Acme");
    expect(screen.getByText(`Role: ${role === "owner" ? "Owner" : role === "admin" ? "Admin" : "Member"}`)).toBeTruthy();
    expect(roleSelectOptions()).toEqual(selects);
    const removable = screen.queryAllByRole("button", { name: "Remove" }).map((b) => b.closest("[data-enterprise-member],[data-enterprise-group]")!);
    expect(removable.some((r) => r.getAttribute("data-enterprise-member") === "me@acme.test")).toBe(false);
    expect([...document.querySelectorAll("[data-enterprise-group]")].map((g) => g.getAttribute("data-enterprise-group"))).toEqual(shownGroups);
    expect(removable.filter((r) => r.hasAttribute("data-enterprise-group")).length).toBe(manager ? 2 : 0);
    expect(screen.queryByRole("button", { name: "Create" }) !== null).toBe(manager);
    if (inviteRoles === null) expect(screen.queryByRole("textbox", { name: "Work email" })).toBeNull();
    else expect(within(screen.getByRole("combobox", { name: "Role" })).getAllByRole("option").map((o) => o.textContent)).toEqual(inviteRoles);
    expect(screen.queryByRole("switch", { name: "Approve an external address" }) !== null).toBe(externalSwitch);
    expect(screen.queryByText("External processing")).toBeNull();
  });

  test("each policy switch sends only its own field", async () => {
    await service.control("enterprise", { userId: "me", view: viewFor("owner", true, true) });
    mount(<EnterprisePanel />);
    const user = userEvent.setup();
    await user.click(await screen.findByRole("switch", { name: "Allow external AI features" }));
    await waitFor(async () => expect(await sent()).toEqual([["PATCH", "enterprise/policy", { aiEnabled: true }]]));
    await waitFor(() => expect((screen.getByRole("switch", { name: "Allow MCP" }) as HTMLInputElement).disabled).toBe(false));
    await user.click(screen.getByRole("switch", { name: "Allow MCP" }));
    await waitFor(async () => expect((await sent()).at(-1)).toEqual(["PATCH", "enterprise/policy", { mcpEnabled: false }]));
  });

  test("invite trims the e-mail, sends the group, and a 403 shows the service's message", async () => {
    await service.control("enterprise", { userId: "me", view: viewFor("owner", true) });
    mount(<EnterprisePanel />);
    const user = userEvent.setup();
    const email = await screen.findByRole("textbox", { name: "Work email" });
    expect((screen.getByRole("button", { name: "Invite" }) as HTMLButtonElement).disabled).toBe(true);
    await user.type(email, "  c@acme.test ");
    await user.selectOptions(screen.getByRole("combobox", { name: "Group" }), "g_out");
    await user.click(screen.getByRole("button", { name: "Invite" }));
    await waitFor(async () =>
      expect((await sent()).at(-1)).toEqual(["POST", "enterprise/invitations", { email: "c@acme.test", role: "member", external: false, groupId: "g_out" }]),
    );
    await waitFor(() => expect((email as HTMLInputElement).value).toBe(""));
    // The service now refuses: the message shows and the controls come back.
    await service.control("enterprise", { userId: "me", view: { ...viewFor("owner", true), canManageMembers: false } });
    await user.click(screen.getAllByRole("button", { name: "Revoke" })[0]!);
    expect((await screen.findByRole("alert")).textContent).toBe("Not allowed");
  });

  test("while a change runs every control is disabled", async () => {
    await service.control("enterprise", { userId: "me", view: viewFor("owner", true, true) });
    await service.control("script", { route: "enterprise/policy", method: "PATCH", answers: [{ hold: true }] });
    mount(<EnterprisePanel />);
    const user = userEvent.setup();
    await user.click(await screen.findByRole("switch", { name: "Allow external AI features" }));
    const controls = () => [...document.querySelectorAll<HTMLInputElement>("button, input, select")];
    await waitFor(() => expect(controls().filter((c) => !c.disabled)).toEqual([]));
    expect(controls().length).toBeGreaterThan(5);
    await service.control("reset");
  });

  test("Add members adds each pick in turn as a member, then clears the pick", async () => {
    await service.control("enterprise", { userId: "me", view: viewFor("owner", true) });
    mount(<EnterprisePanel />);
    const user = userEvent.setup();
    await screen.findByText("Acme");
    const group = document.querySelector('[data-enterprise-group="Other"]')!.closest("[data-settings-row]") as HTMLElement;
    await user.type(within(group).getByRole("textbox", { name: "Search members…" }), "admin");
    expect(within(group).getAllByRole("checkbox").map((c) => c.parentElement!.textContent)).toEqual(["adm@acme.test"]);
    await user.clear(within(group).getByRole("textbox", { name: "Search members…" }));
    for (const box of within(group).getAllByRole("checkbox").slice(0, 2)) await user.click(box);
    await user.click(within(group).getByRole("button", { name: "Add members" }));
    await waitFor(async () =>
      expect((await sent()).slice(-2)).toEqual([
        ["PATCH", "enterprise/groups/g_out/members/me", { role: "member" }],
        ["PATCH", "enterprise/groups/g_out/members/u_adm", { role: "member" }],
      ]),
    );
    await waitFor(() => expect(within(group).queryByRole("button", { name: "Add members" })).toBeNull());
    expect(within(group).getByText("2 members")).toBeTruthy();
  });

  test("switching users drops the old view", async () => {
    await service.control("enterprise", { userId: "me", view: viewFor("owner", true) });
    await service.control("accounts", { userId: "other", email: "o@x.test", token: "tok-other" });
    const store = mount(<EnterprisePanel />);
    await screen.findByText("Acme");
    store.set(enterpriseUserIdAtom, "other");
    await waitFor(() => expect(screen.queryByText("Acme")).toBeNull());
  });
});

describe("invitation card", () => {
  test("shows the pending invitation and accepting it leaves the card", async () => {
    await service.control("enterprise", { userId: "me", pendingInvitation: { id: "inv 9", enterpriseName: "Globex" } });
    mount(<InvitationCard />);
    expect(await screen.findByText("You have an invitation to join Globex.")).toBeTruthy();
    await userEvent.setup().click(screen.getByRole("button", { name: "Accept invitation" }));
    await waitFor(() => expect(screen.queryByText("You have an invitation to join Globex.")).toBeNull());
    expect(await sent()).toEqual([["POST", "enterprise/invitations/inv%209/accept", {}]]);
  });
});

const sso = (over: Record<string, unknown> = {}) => ({
  canManage: true,
  enforced: false,
  domains: [
    { domain: "acme.test", readiness: "ready" },
    { domain: "b.test", readiness: "unverified" },
    { domain: "c.test", readiness: "gone" },
  ],
  connections: [],
  ...over,
});
const connection = (id: string, status: string, protocol: string, configurationPresent = true) => ({
  id,
  label: `L-${id}`,
  status,
  protocol,
  providerId: "p",
  configurationPresent,
  domains: [],
  endpoints: { callback: "https://cb" },
});

describe("company sign-in section", () => {
  test("domain badges, and read-only without canManage", async () => {
    await service.control("enterprise", { userId: "me", view: viewFor("member", false), sso: sso({ canManage: false }) });
    mount(<EnterprisePanel />);
    expect(await screen.findByText("Only an enterprise owner can change these settings.")).toBeTruthy();
    expect([...document.querySelectorAll("[data-sso-domain]")].map((d) => d.textContent)).toEqual([
      "acme.test · covered",
      "b.test · not verified",
      "c.test · no connection",
    ]);
    expect(screen.queryByRole("button", { name: "Require company sign-in" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Create draft" })).toBeNull();
  });

  test("a new draft sends cleaned domains; enforcement asks first, relaxing does not", async () => {
    await service.control("enterprise", { userId: "me", view: viewFor("owner", true), sso: sso() });
    mount(<EnterprisePanel />);
    const user = userEvent.setup();
    await user.type(await screen.findByRole("textbox", { name: "Name" }), "Okta");
    await user.type(screen.getByRole("textbox", { name: "Domains, comma separated" }), " Example.COM, ,foo.org");
    await user.click(screen.getByRole("button", { name: "Create draft" }));
    await waitFor(async () =>
      expect((await sent()).at(-1)).toEqual(["POST", "enterprise/sso", { label: "Okta", protocol: "saml", domains: ["example.com", "foo.org"] }]),
    );
    expect(await screen.findByText("Configuration · Okta")).toBeTruthy();

    await user.click(screen.getByRole("button", { name: "Require company sign-in" }));
    expect((await sent()).some((e) => e[1] === "enterprise/sso/enforcement")).toBe(false);
    await user.click(screen.getByRole("button", { name: "Require it now" }));
    await waitFor(async () => expect((await sent()).at(-1)).toEqual(["PATCH", "enterprise/sso/enforcement", { enforced: true }]));
    await waitFor(() => expect((screen.getByRole("button", { name: "Allow sign-in links again" }) as HTMLButtonElement).disabled).toBe(false));
    await user.click(screen.getByRole("button", { name: "Allow sign-in links again" }));
    await waitFor(async () => expect((await sent()).at(-1)).toEqual(["PATCH", "enterprise/sso/enforcement", { enforced: false }]));
  });

  test("connection actions follow status and protocol; rotating needs 8 characters", async () => {
    await service.control("enterprise", {
      userId: "me",
      view: viewFor("owner", true),
      sso: sso({
        connections: [
          connection("d1", "draft", "saml"),
          connection("d2", "draft", "saml", false),
          connection("a1", "active", "oidc"),
          connection("x1", "disabled", "saml"),
          connection("r1", "rejected", "oidc"),
          connection("p1", "pending_review", "saml"),
        ],
      }),
    });
    mount(<EnterprisePanel />);
    await screen.findByText("L-d1 · Draft");
    const actions = (id: string) =>
      within(document.querySelector(`[data-sso-connection="L-${id}"]`) as HTMLElement)
        .getAllByRole("button")
        .map((b) => b.textContent);
    expect(actions("d1")).toEqual(["Configuration", "Get DNS token", "Verify domains", "Delete"]);
    expect(actions("d2")).toEqual(["Configuration", "Delete"]);
    expect(actions("a1")).toEqual(["Configuration", "Disable", "Rotate secret"]);
    expect(actions("x1")).toEqual(["Configuration", "Enable", "Delete"]);
    expect(actions("r1")).toEqual(["Configuration", "Delete"]);
    expect(actions("p1")).toEqual(["Configuration"]);
    const user = userEvent.setup();
    const rotate = screen.getByRole("button", { name: "Rotate secret" }) as HTMLButtonElement;
    await user.type(screen.getByLabelText("Client secret"), "1234567");
    expect(rotate.disabled).toBe(true);
    await user.type(screen.getByLabelText("Client secret"), "8");
    expect(rotate.disabled).toBe(false);
    await user.click(rotate);
    await waitFor(async () => expect((await sent()).at(-1)).toEqual(["PATCH", "enterprise/sso/connections/a1/secret", { clientSecret: "12345678" }]));
    await waitFor(() => expect((screen.getByLabelText("Client secret") as HTMLInputElement).value).toBe(""));
  });
});
