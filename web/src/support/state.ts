// The two page-wide open flags of the feedback dialogs: a button sets its
// flag, the dialog clears it when it closes.
import { atom } from "jotai";

export type FeedbackKind = "bugReport" | "featureRequest";

export const bugReportOpenAtom = atom(false);
export const featureRequestOpenAtom = atom(false);

export const feedbackOpenAtom = (kind: FeedbackKind) => (kind === "bugReport" ? bugReportOpenAtom : featureRequestOpenAtom);
