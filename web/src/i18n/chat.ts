// Texts of the chat dialog over selected copies.
import { defineCatalog } from "./catalog";

export const chatMessages = {
  chatDialog: {
    placeholder: "Type your message...",
    messageLabel: "Message the assistant",
    transient: "Sent to Tandrill AI for this request; not stored.",
    send: "Send message",
    scrollToLatest: "Scroll to latest message",
    report: "Report a harmful or inappropriate response",
    error: "Something went wrong. Please try again later.",
  },
} as const;

export const chatCatalog = defineCatalog("chat", chatMessages);
