// What the collection panels learn about the user from elsewhere: the
// account's e-mail and id, and the enterprise summary. Both stay null until
// the account session and the enterprise client fill them.
import { atom } from "jotai";
import type { CollectionMember } from "../../model";

export interface AccountIdentity {
  userId: string;
  email: string | null;
}

export type EnterpriseRole = "owner" | "admin" | "member";

export interface EnterpriseGroup {
  id: string;
  name: string;
  /** The user's own role in the group; absent when not in it. */
  role?: "admin" | "member" | null;
  members: { userId?: string; email: string; role?: "admin" | "member" }[];
}

export interface EnterpriseSummary {
  enterprise: { id: string; name: string };
  membership: { role: EnterpriseRole; external?: boolean };
  members: { userId?: string; email: string; role?: string }[];
  groups: EnterpriseGroup[];
}

export const accountIdentityAtom = atom<AccountIdentity | null>(null);
export const enterpriseSummaryAtom = atom<EnterpriseSummary | null>(null);

const isManager = (s: EnterpriseSummary) => s.membership.role === "owner" || s.membership.role === "admin";

/** Groups the user may invite: all for an enterprise owner or admin, else those the user administers. */
export function invitableGroups(s: EnterpriseSummary): EnterpriseGroup[] {
  return isManager(s) ? s.groups : s.groups.filter((g) => g.role === "admin");
}

/** Addresses the user may add by e-mail, lower-cased. */
export function eligibleEmails(s: EnterpriseSummary): Set<string> {
  if (isManager(s)) return new Set(s.members.map((m) => m.email.toLowerCase()));
  const administered = s.groups.filter((g) => g.role === "admin");
  const source = administered.length > 0 ? administered : s.groups.filter((g) => g.role === "admin" || g.role === "member");
  return new Set(source.flatMap((g) => g.members.map((m) => m.email.toLowerCase())));
}

export const canInviteEveryone = isManager;

export type { CollectionMember };
