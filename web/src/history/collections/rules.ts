// Pure rules of the collection tabs: the tab list, keys, the wheel, the
// sharing fields and what a panel may send.
import { DEFAULT_COLLECTION_ID, normalizeEmail, normalizeMembers, type Collection, type CollectionMember, type MemberRole } from "../../model";

export const COLLECTION_MOVE_TYPE = "application/x-tandrill-collection-move";
export const ALL_TAB_ID = "*all*";
export const MAX_AUDIENCE_GROUPS = 50;
export const LINE_PX = 16;

export interface TabEntry {
  id: string;
  /** The collection behind the tab; none for "All" and the Inbox. */
  collection: Collection | null;
}

/** "All" (only while searching), the Inbox, then the collections in list order. */
export function tabEntries(collections: readonly Collection[], searching: boolean): TabEntry[] {
  return [
    ...(searching ? [{ id: ALL_TAB_ID, collection: null }] : []),
    { id: DEFAULT_COLLECTION_ID, collection: null },
    ...collections.map((c) => ({ id: c.id, collection: c })),
  ];
}

/** The tab that a key moves focus to, or null when the key is not a tab key. */
export function tabKeyTarget(key: string, index: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case "ArrowRight":
    case "ArrowDown":
      return (index + 1) % count;
    case "ArrowLeft":
    case "ArrowUp":
      return (index - 1 + count) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}

export interface WheelInput {
  deltaX: number;
  deltaY: number;
  /** 0 pixels, 1 lines, 2 pages. */
  deltaMode: number;
  shiftKey: boolean;
  ctrlKey: boolean;
}

export interface StripScroll {
  scrollLeft: number;
  scrollWidth: number;
  clientWidth: number;
}

/**
 * How far a wheel turn scrolls the strip sideways, or null to leave the turn
 * to the page: a horizontal turn, a modified one, or a strip that cannot move
 * further that way.
 */
export function wheelScrollBy(wheel: WheelInput, strip: StripScroll): number | null {
  if (wheel.shiftKey || wheel.ctrlKey) return null;
  if (Math.abs(wheel.deltaY) <= Math.abs(wheel.deltaX)) return null;
  const unit = wheel.deltaMode === 1 ? LINE_PX : wheel.deltaMode === 2 ? strip.clientWidth : 1;
  const wanted = wheel.deltaY * unit;
  const room = wanted > 0 ? Math.max(0, strip.scrollWidth - strip.clientWidth - strip.scrollLeft) : -Math.max(0, strip.scrollLeft);
  const by = wanted > 0 ? Math.min(wanted, room) : Math.max(wanted, room);
  return by === 0 ? null : by;
}

export type Audience = { kind: "enterprise"; role: MemberRole } | { kind: "group"; role: MemberRole; groupIds: string[] };

export interface SharingDraft {
  everyone: boolean;
  groupIds: readonly string[];
  role: MemberRole;
  members: readonly CollectionMember[];
}

export const emptyDraft = (): SharingDraft => ({ everyone: false, groupIds: [], role: "viewer", members: [] });

/** What the enterprise sharing fields send: everyone, else the groups (unique, at most 50), else no audience. */
export function draftSharing(draft: SharingDraft): { audience?: Audience; members: CollectionMember[] } {
  const members = [...draft.members];
  if (draft.everyone) return { audience: { kind: "enterprise", role: draft.role }, members };
  const groupIds = [...new Set(draft.groupIds)].slice(0, MAX_AUDIENCE_GROUPS);
  if (groupIds.length > 0) return { audience: { kind: "group", role: draft.role, groupIds }, members };
  return { members };
}

export type AddressError = "invalidEmail" | "ownEmail" | "duplicateEmail" | "notEligibleMember";

/** A new address for the member list: its normal form, or why it cannot join. */
export function checkNewAddress(
  text: string,
  members: readonly CollectionMember[],
  ownEmail: string | null,
  eligible?: ReadonlySet<string> | null,
): { email: string } | { error: AddressError } {
  const email = normalizeEmail(text);
  if (email === null) return { error: "invalidEmail" };
  if (ownEmail !== null && normalizeEmail(ownEmail) === email) return { error: "ownEmail" };
  if (members.some((m) => m.email === email)) return { error: "duplicateEmail" };
  if (eligible && !eligible.has(email)) return { error: "notEligibleMember" };
  return { email };
}

/** Why a panel refuses to send, checked in this order, or null. */
export type PanelCheck = "signInToShare" | "fixMembers" | "audienceRequired";

export function panelCheck(input: {
  visibility: "private" | "shared";
  signedIn: boolean;
  enterpriseView: boolean;
  members: readonly CollectionMember[];
  ownerEmail: string | null;
  hasAudience: boolean;
}): PanelCheck | null {
  if (input.visibility !== "shared") return null;
  if (!input.signedIn) return "signInToShare";
  const membersValid = normalizeMembers([...input.members], input.ownerEmail) !== null;
  if (!membersValid) return "fixMembers";
  if (input.enterpriseView && !input.hasAudience && input.members.length === 0) return "audienceRequired";
  return null;
}
