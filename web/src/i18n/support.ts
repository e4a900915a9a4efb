// The "support" catalog: the feedback buttons and dialogs.
import { defineCatalog } from "./catalog";

const notice =
  "We send your message, your operating system, your country and, if you\u2019re signed in, your account ID to {service}, " +
  "the service we use to receive feedback. This happens even when app analytics is off. " +
  "Don\u2019t include passwords or other private information.";

export const supportMessages = {
  BugReportButton: { label: "Report a bug" },
  BugReportDialog: {
    title: "Report a Bug",
    toast: { submitted: "Bug report submitted successfully!", failed: "Failed to submit bug report" },
    description: {
      label: "What went wrong?",
      placeholder:
        "Tell us what you were doing, what you expected, and what happened instead. To report a harmful or inappropriate AI response, include what you asked and what it returned.",
    },
    notice,
    submitting: "Submitting...",
    submit: "Submit Report",
  },
  FeatureRequestButton: { label: "Request a feature" },
  FeatureRequestDialog: {
    title: "Request a Feature",
    toast: { submitted: "Feature request submitted successfully!", failed: "Failed to submit feature request" },
    description: {
      label: "What would you like Tandrill to do?",
      placeholder: "Describe your idea and how it would help you.",
    },
    notice,
    submitting: "Submitting...",
    submit: "Submit Request",
  },
} as const;

export const supportCatalog = defineCatalog("support", supportMessages);
