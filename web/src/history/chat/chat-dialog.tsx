// The chat over the selected copies: the replies stream in through the chat
// client, whose transport builds the selection's context before each request.
import { useChat } from "@ai-sdk/react";
import { DefaultChatTransport, type UIMessage } from "ai";
import { useAtom, useAtomValue, useSetAtom } from "jotai";
import { ArrowDown, Flag, Send } from "lucide-react";
import { lazy, Suspense, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { toast } from "sonner";
import { useTandrillApp } from "../../app/providers";
import { buildChatContext, chatSelectionBody, ChatLimitError } from "../../ai/chat-context";
import type { AiClient } from "../../ai/client";
import { CHAT_DIALOG_ID, chatDialogOpenAtom } from "../../ai/state";
import { chatCatalog } from "../../i18n/chat";
import { useTranslator } from "../../i18n/react";
import { historyFilterAtom } from "../../store";
import * as Dialog from "../../ui/dialog";
import { selectionAtom } from "../state";
import { bugReportOpenAtom } from "../../support/state";

const ReplyMarkdown = lazy(() => import("./reply-markdown"));

export const CHAT_TITLE = "Chat with selected items";
export const REQUEST_CANCELLED = "Request cancelled";
const FOLLOW_SLACK_PX = 50;

function textOf(message: UIMessage): string {
  return message.parts.map((p) => (p.type === "text" ? p.text : "")).join("");
}

function PlainReply(props: { text: string }) {
  return <div className="whitespace-pre-wrap">{props.text}</div>;
}

export default function ChatDialog(props: { client: AiClient }) {
  const { items, assets, registry, host } = useTandrillApp();
  const [open, setOpen] = useAtom(chatDialogOpenAtom);
  const openBugReport = useSetAtom(bugReportOpenAtom);
  const selection = useAtomValue(selectionAtom);
  const filter = useAtomValue(historyFilterAtom);
  const t = useTranslator(chatCatalog);
  const ref = useRef<HTMLDialogElement>(null);
  const input = useRef<HTMLTextAreaElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const [draft, setDraft] = useState("");
  const [awayFromEnd, setAwayFromEnd] = useState(false);
  const live = useRef({ selection, filter });
  live.current = { selection, filter };
  const closing = useRef(false);

  const transport = useMemo(
    () =>
      new DefaultChatTransport({
        api: "chat",
        fetch: async (_url, init) => {
          const signal = init?.signal ?? undefined;
          const sent = JSON.parse(String(init?.body ?? "{}")) as { messages?: unknown[] };
          const selectionBody = chatSelectionBody(live.current.selection, live.current.filter);
          const context = await buildChatContext(
            {
              getItem: (id, s) => items.store.getItem(id, s),
              getItemsPage: (request, f, s) => items.store.getItemsPage(request, f, s),
              readAsset: (copyId, assetId) => assets.readAsset(copyId, assetId),
              registry,
            },
            selectionBody,
            signal,
          );
          if (signal?.aborted) throw new DOMException(REQUEST_CANCELLED, "AbortError");
          return props.client.streamChat({ messages: sent.messages ?? [], context, ...selectionBody }, signal);
        },
      }),
    [items, assets, registry, props.client],
  );

  const chat = useChat({
    transport,
    onError: (error) => {
      if (closing.current || error.name === "AbortError") return;
      toast.error(error instanceof ChatLimitError ? error.message : t("chatDialog.error"));
    },
  });
  const { messages, status, stop, setMessages, sendMessage } = chat;
  const busy = status === "submitted" || status === "streaming";

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open && !dialog.open) {
      closing.current = false;
      setMessages([]);
      setDraft("");
      dialog.showModal();
      input.current?.focus();
    }
    if (!open && dialog.open) dialog.close();
  }, [open, setMessages]);

  // Follow the newest message unless the user scrolled away from the end.
  useEffect(() => {
    const el = list.current;
    if (el && !awayFromEnd) el.scrollTop = el.scrollHeight;
  }, [messages, awayFromEnd]);

  const send = () => {
    const text = draft.trim();
    if (!text || busy) return;
    setDraft("");
    void sendMessage({ text });
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      send();
    }
  };

  const openLink = (href: string) => {
    host.urls.openUrl(href).catch((error: unknown) => console.error("Failed to open the link:", error));
  };

  return (
    <Dialog.Root
      ref={ref}
      id={CHAT_DIALOG_ID}
      aria-labelledby={`${CHAT_DIALOG_ID}-title`}
      onClose={() => {
        closing.current = true;
        void stop();
        setMessages([]);
        setDraft("");
        setOpen(false);
      }}
    >
      <Dialog.Panel className="flex max-h-[80vh] max-w-2xl flex-col">
        <Dialog.Header>
          <Dialog.Heading>
            <Dialog.Title id={`${CHAT_DIALOG_ID}-title`}>{CHAT_TITLE}</Dialog.Title>
          </Dialog.Heading>
          <button
            type="button"
            className="btn btn-ghost btn-sm btn-square"
            aria-label={t("chatDialog.report")}
            title={t("chatDialog.report")}
            data-chat-report=""
            onClick={() => {
              ref.current?.close();
              openBugReport(true);
            }}
          >
            <Flag size={16} aria-hidden />
          </button>
          <Dialog.Close />
        </Dialog.Header>
        <div
          ref={list}
          className="relative min-h-40 flex-1 space-y-3 overflow-y-auto"
          data-chat-messages=""
          onScroll={(e) => {
            const el = e.currentTarget;
            setAwayFromEnd(el.scrollHeight - el.scrollTop - el.clientHeight > FOLLOW_SLACK_PX);
          }}
        >
          {messages.map((m) => (
            <div key={m.id} className={`chat ${m.role === "user" ? "chat-end" : "chat-start"}`} data-role={m.role}>
              <div className="chat-bubble prose prose-sm max-w-none">
                {m.role === "assistant" ? (
                  <Suspense fallback={<PlainReply text={textOf(m)} />}>
                    <ReplyMarkdown text={textOf(m)} onOpenLink={openLink} />
                  </Suspense>
                ) : (
                  <PlainReply text={textOf(m)} />
                )}
              </div>
            </div>
          ))}
        </div>
        {awayFromEnd && (
          <button
            type="button"
            className="btn btn-sm btn-circle self-center"
            aria-label={t("chatDialog.scrollToLatest")}
            title={t("chatDialog.scrollToLatest")}
            onClick={() => {
              const el = list.current;
              if (el) el.scrollTop = el.scrollHeight;
              setAwayFromEnd(false);
            }}
          >
            <ArrowDown size={16} aria-hidden />
          </button>
        )}
        <form
          className="mt-3 flex items-end gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            send();
          }}
        >
          <textarea
            ref={input}
            className="textarea textarea-bordered flex-1"
            rows={2}
            aria-label={t("chatDialog.messageLabel")}
            aria-describedby={`${CHAT_DIALOG_ID}-transient`}
            placeholder={t("chatDialog.placeholder")}
            value={draft}
            onChange={(e) => setDraft(e.currentTarget.value)}
            onKeyDown={onKeyDown}
          />
          <button type="submit" className="btn btn-primary btn-square" aria-label={t("chatDialog.send")} disabled={draft.trim().length === 0}>
            <Send size={16} aria-hidden />
          </button>
        </form>
        <p id={`${CHAT_DIALOG_ID}-transient`} className="mt-1 text-xs opacity-70">
          {t("chatDialog.transient")}
        </p>
      </Dialog.Panel>
    </Dialog.Root>
  );
}
