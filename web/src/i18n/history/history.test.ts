import { describe, expect, it } from "vitest";
import { messageKeys, type MessageTree } from "../catalog";
import { chatCatalog } from "../chat";
import { uikitCatalog } from "../uikit";
import { historyCatalog } from "./index";
import { aiMessages } from "./ai";
import { aiConsentMessages } from "./aiConsent";
import { autoUpdateMessages } from "./autoUpdate";
import { collectionsMessages } from "./collections";
import { collectionsSetupMessages } from "./collectionsSetup";
import { copyMessages } from "./copy";
import { emptyHistoryMessages } from "./emptyHistory";
import { enterpriseMessages } from "./enterprise";
import { enterpriseSsoMessages } from "./enterpriseSso";
import { filtersMessages } from "./filters";
import { itemMessages } from "./item";
import { kindMessages } from "./kind";
import { kindWordMessages } from "./kindWord";
import { manualMessages } from "./manual";
import { menuMessages } from "./menu";
import { peekMessages } from "./peek";
import { rewindMessages } from "./rewind";
import { screenMessages } from "./screen";
import { screenshotMessages } from "./screenshot";
import { searchMessages } from "./search";
import { toastMessages } from "./toast";
import { signInMessages } from "./signIn";
import { accountMessages } from "./account";
import { resetAppMessages } from "./resetApp";

function keysOf(tree: MessageTree, prefix = ""): string[] {
  return Object.entries(tree).flatMap(([k, v]) => (typeof v === "string" ? [prefix + k] : keysOf(v, `${prefix}${k}.`)));
}

// Each group's keys as the catalog's documentation lists them, in its order.
const GROUPS: [MessageTree, string, string][] = [
  [searchMessages, "search", "emptyTitle, emptyDescription."],
  [manualMessages, "manual", "title, text, createError, cancel, create, focusedEditor, paste, pasteHint, note, focusedEditorFailed, focusedEditorBusy."],
  [aiConsentMessages, "aiConsent", "label, required, allow, revoke."],
  [aiMessages, "ai", "allow, consentRequired, transient, failed, open, status.describe, status.ocr, status.rephrase, status.translate."],
  [collectionsMessages, "collections", "nameExample, creating, add, dropMoved, dropFailed, label, all, default, moveTo, movePending, moveNotAllowed, moveFailed, new, name, color, iconButton, iconChoices, icons.folder, icons.briefcase, icons.code, icons.book-open, icons.star, icons.heart, create, cancel, createError, remove, removeError, visibility, private, privateHint, shared, privateBadge, sharedBadge, signInToShare, members, noMembers, invalidEmail, duplicateEmail, ownEmail, fixMembers, settings, settingsShort, back, owner, yourRole, roles.owner, roles.editor, roles.viewer, visibilityValue, save, updateError, delete, confirmDelete, confirmDeleteButton, contributor, colors.blue, colors.amber, colors.violet, colors.green, colors.red, colors.pink, colors.slate, colors.orange, colors.teal, colors.lime, audienceEnterprise, groupInvite, groupInviteHint, groupMembers, groupRestricted, searchGroups, none, clear, noMatchingGroups, groupAccess, invitePeople, emailPlaceholder, addPerson, notEligibleMember, removeGroup, removeRecipientEmail, roleFor, audienceRequired, noInvitablePeople, noRecipients, audienceValue, privateEnterpriseHint."],
  [copyMessages, "copy", "created, imageDated, kind, kindDated, plainDated, sourceOf."],
  [itemMessages, "item", "activateCopy, activatePaste, formatsUnavailable."],
  [kindMessages, "kind", "imageDescription, ocrExtracted, rephrased, translatedText."],
  [kindWordMessages, "kindWord", "imageDescription, ocrExtracted, rephrased, translatedText."],
  [menuMessages, "menu", "copyOriginal, download, label, noLanguages, pasteOriginal, editInFocusedEditor."],
  [peekMessages, "peek", "back, error, loading, notFound, title, titleDated."],
  [rewindMessages, "rewind", "dragLeft, empty, end, handle, loading, now, offset, offsetDays, range, start, unavailable, rangeBoth, rangeSince, rangeUntil."],
  [screenMessages, "screen", "label, title."],
  [screenshotMessages, "screenshot", "capture, hint, selectAll, selection, save, extractText, describe, handle, saved, extracted, described, describeFailedSaved, saveFailed, extractFailed, describeFailed, tooLarge, pendingSave, pendingExtract, pendingDescribe, aiUnsupported, aiUnavailable, savedCopied, copyFailed, toolbar, shortcut, tools.select, tools.pen, tools.highlighter, tools.arrow, tools.rectangle, tools.ellipse, tools.text, tools.redact, tools.step, color, colorNames.red, colorNames.orange, colorNames.yellow, colorNames.green, colorNames.blue, colorNames.purple, colorNames.white, colorNames.black, size, sizes.thin, sizes.medium, sizes.thick, undo, redo, textField, textPlaceholder."],
  [emptyHistoryMessages, "emptyHistory", "paste, contextMenu, drop, note, signIn."],
  [toastMessages, "toast", "copied, dragFailed, dropped, dropFailed, pasted, pasteFailed, imageLoadFailed, screenshotFailed, screenshotScreenRecording, screenshotPortalDeclined, screenshotSystemTooOld, shortcutRegisterFailed, shortcutUnsupported."],
  [filtersMessages, "filters", "types.text, types.code, types.image, types.link, types.files, types.rich_content, date.invalid, date.reversed, badge.type, badge.source, badge.sourceLimitReached, chip.collections."],
  [autoUpdateMessages, "autoUpdate", "title, readyTitle, downloading, downloadingUnknown, readyMessage, installing, restart, later, progress, downloadFailed, installFailed."],
  [enterpriseMessages, "enterprise", "title, invited, accept, role, roleLabel, external, policy, ai, mcp, policyHint, groups, noGroups, emptyGroup, groupMembers, groupRoles.admin, groupRoles.member, searchMembers, noAvailableMembers, noMatchingMembers, addMembers, unselectMember, clear, none, removeFromGroup, remove, newGroup, create, members, roleFor, roles.owner, roles.admin, roles.member, invitations, inviteEmail, invite, noGroup, groupLabel, searchGroups, noMatchingGroups, externalException, revoke, error."],
  [enterpriseSsoMessages, "enterpriseSso", "title, hint, readOnly, suspendedUntil, domainReady, domainUnverified, domainMissing, empty, error, enforce, relax, enforcementHint, enforceConfirmBody, enforceConfirm, cancel, statuses.draft, statuses.pending_review, statuses.active, statuses.disabled, statuses.rejected, reviewedBy, reviewNote, dnsName, dnsValue, dnsExpires, endpoints, callback, acs, entityId, metadata, configure, requestToken, verify, enable, disable, delete, clientSecret, rotateSecret, newConnection, label, domains, reserve, samlMetadata, issuer, clientId, warning, save."],
  [accountMessages, "account", "deleteAccount, signIn, signOut, title."],
  [resetAppMessages, "resetApp", "cancel, confirm, reset."],
  // The browser sign-in's keys; the group's other keys belong to sign-in roads this program does not offer.
  [signInMessages, "signIn", "continueLocal, captureNotice, browserTitle, browserBody, browserAction, browserWaiting, browserFailed, title."],
  [collectionsSetupMessages, "collectionsSetup", "title, description, work, ideas, references, savedHeading, created, removed, error, skip, continue."],
];

describe("history catalog groups", () => {
  it.each(GROUPS)("%#: group %s holds exactly its listed keys", (messages, _group, list) => {
    const listed = list.replace(/\.$/, "").split(", ");
    expect(new Set(listed).size).toBe(listed.length);
    expect(keysOf(messages).sort()).toEqual([...listed].sort());
  });

  it("every message compiles and formats with sample arguments", () => {
    const t = historyCatalog.translator({ locale: "en" });
    const sample = { name: "N", email: "e@x", count: 2, kind: "K", date: "D", start: "S", end: "E", now: "Now", hours: 3, days: 2, role: "R", visibility: "V", audience: "A", type: "T", source: "S", version: "1.2.3", percent: 40, at: "Nov 14, 2023", group: "G", note: "N", width: 2, height: 1, label: "L", key: "K", size: "Z" };
    for (const key of messageKeys(historyCatalog.defaults)) expect(t(key, sample)).not.toBe(key);
  });
});

describe("history and chat texts", () => {
  const t = historyCatalog.translator({ locale: "en" });
  const chat = chatCatalog.translator();
  const uikit = uikitCatalog.translator({ locale: "en" });
  it.each([
    [t("collections.groupMembers", { count: 1 }), "1 member"],
    [t("collections.groupMembers", { count: 3 }), "3 members"],
    [t("filters.chip.collections", { count: 2 }), "2 collections"],
    [t("copy.kindDated", { kind: "Rephrased", date: "Today, 9:00 AM" }), "Rephrased item, Today, 9:00 AM"],
    [t("screen.label"), "Item history"],
    [t("screen.title"), "Clipboard history"],
    [t("toast.imageLoadFailed"), "Couldn't load this image"],
    [t("screenshot.selection", { width: 1920, height: 1080 }), "1920 × 1080"],
    [t("screenshot.shortcut", { label: t("screenshot.tools.rectangle"), key: "R" }), "Rectangle (R)"],
    [t("screenshot.size", { size: t("screenshot.sizes.thick") }), "Stroke size: Thick"],
    [uikit("itemCount", { count: 1200, capped: true }), "1,200+"],
    [chat("chatDialog.error"), "Something went wrong. Please try again later."],
  ])("%s", (got, want) => {
    expect(got).toBe(want);
  });
});
