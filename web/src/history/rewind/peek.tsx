// The peek view: the source of an AI-derived copy in a dialog over the list,
// following a chain of sources as a stack.
import { useAtomValue } from "jotai";
import { ArrowLeft } from "lucide-react";
import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { useOptionalApp } from "../../app/providers";
import { createDefaultFormatRegistry, type FormatRegistry } from "../../formats";
import { historyCatalog } from "../../i18n/history";
import { itemsCatalog } from "../../i18n/items";
import { useTranslator } from "../../i18n/react";
import { dateLabel, type Item } from "../../model";
import { settingAtoms } from "../../settings/registry";
import { useItemStore } from "../../store";
import * as Dialog from "../../ui/dialog";
import { derivationKindOf, displayText, KIND_WORD_KEYS } from "../card/labels";
import { Provenance } from "../card/provenance";
import type { ProvenanceSourceProps } from "../card/types";
import { ItemPreview } from "../preview/ItemPreview";

export interface PeekStack {
  peekStack: readonly string[];
  openSource(id: string, returnTo?: HTMLElement | null): void;
  goBack(): void;
  closePeek(): void;
}

export function usePeekStack(): PeekStack {
  const [stack, setStack] = useState<string[]>([]);
  const returnTo = useRef<HTMLElement | null>(null);
  const openSource = useCallback((id: string, from?: HTMLElement | null) => {
    setStack((s) => {
      if (s.length === 0) returnTo.current = from ?? (document.activeElement instanceof HTMLElement ? document.activeElement : null);
      return s.at(-1) === id ? s : [...s, id];
    });
  }, []);
  const goBack = useCallback(() => setStack((s) => (s.length > 1 ? s.slice(0, -1) : s)), []);
  const closePeek = useCallback(() => {
    setStack([]);
    const target = returnTo.current;
    returnTo.current = null;
    requestAnimationFrame(() => {
      const active = document.activeElement;
      // Focus the user already moved elsewhere stays there.
      // (The dialog's own restore onto the source button inside the card is not such a move.)
      const moved = active instanceof HTMLElement && active !== document.body && active.isConnected && !active.closest("dialog:not([open])");
      if (moved && !(target && target !== active && target.contains(active))) return;
      if (target?.isConnected) target.focus();
      else document.querySelector<HTMLElement>("[role=feed]")?.focus();
    });
  }, []);
  return { peekStack: stack, openSource, goBack, closePeek };
}

const PeekContext = createContext<PeekStack | null>(null);
export const PeekProvider = (props: { peek: PeekStack; children: ReactNode }) => (
  <PeekContext.Provider value={props.peek}>{props.children}</PeekContext.Provider>
);
export const usePeek = () => useContext(PeekContext);

/** The provenance's source button: opens the source in the peek view. */
export function SourceButton(props: ProvenanceSourceProps & { peek: PeekStack }) {
  const items = useTranslator(itemsCatalog);
  return (
    <button
      type="button"
      className="link link-hover card-provenance-source"
      aria-label={props.label}
      data-source-of={props.item.id}
      onClick={(event) => {
        event.stopPropagation();
        props.peek.openSource(props.sourceItemId, event.currentTarget.closest("article") ?? event.currentTarget);
      }}
    >
      {items("provenance.source")}
    </button>
  );
}

type Load = { id: string; state: "loading" } | { id: string; state: "ready"; item: Item } | { id: string; state: "notFound" } | { id: string; state: "error" };

const isNotFound = (error: unknown) => typeof error === "object" && error !== null && (error as { status?: unknown }).status === 404;

let fallbackRegistry: FormatRegistry | null = null;

export const PEEK_DIALOG_ID = "peek-dialog";
// The peek group of the history catalog names no retry text; this one stands alone.
export const PEEK_RETRY = "Retry";

export function PeekDialog(props: { peek: PeekStack; locale?: string }) {
  const t = useTranslator(historyCatalog);
  const store = useItemStore();
  const app = useOptionalApp();
  const registry = app?.registry ?? (fallbackRegistry ??= createDefaultFormatRegistry(null, () => undefined));
  const linkPreviews = useAtomValue(settingAtoms.linkPreviews);
  const { peek } = props;
  const top = peek.peekStack.at(-1) ?? null;
  const [load, setLoad] = useState<Load | null>(null);
  const [attempt, setAttempt] = useState(0);
  const dialog = useRef<HTMLDialogElement>(null);
  const title = useRef<HTMLHeadingElement>(null);
  const topRef = useRef(top);
  topRef.current = top;

  useEffect(() => {
    if (top === null) return;
    let live = true;
    setLoad({ id: top, state: "loading" });
    store.getItem(top).then(
      (item) => {
        if (live && topRef.current === top) setLoad({ id: top, state: "ready", item });
      },
      (error: unknown) => {
        if (!live || topRef.current !== top) return;
        setLoad({ id: top, state: isNotFound(error) ? "notFound" : "error" });
      },
    );
    return () => {
      live = false;
    };
  }, [top, attempt, store]);

  useEffect(() => {
    const d = dialog.current;
    if (!d) return;
    if (top !== null && !d.open) d.showModal();
    if (top === null && d.open) d.close();
  }, [top]);

  useEffect(() => {
    if (top !== null) title.current?.focus();
  }, [top]);

  const shown = load && load.id === top ? load : null;
  const locale = props.locale ?? "en";
  const created = shown?.state === "ready" && typeof shown.item.createdAt === "string" ? shown.item.createdAt : null;
  const date = created ? dateLabel(created, locale) : "";
  const heading = shown?.state === "ready" && date ? t("peek.titleDated", { date }) : t("peek.title");

  return (
    <Dialog.Root ref={dialog} id={PEEK_DIALOG_ID} aria-label={heading} onClose={() => peek.closePeek()}>
      <Dialog.Panel>
        <Dialog.Header>
          {peek.peekStack.length > 1 ? (
            <button type="button" className="btn btn-ghost btn-sm btn-square" aria-label={t("peek.back")} onClick={peek.goBack}>
              <ArrowLeft size={16} aria-hidden />
            </button>
          ) : null}
          <Dialog.Heading>
            <h3 ref={title} tabIndex={-1} className="text-lg font-semibold" data-peek-title="">
              {heading}
            </h3>
          </Dialog.Heading>
          <Dialog.Close />
        </Dialog.Header>
        <div data-peek-body="">
          {shown === null || shown.state === "loading" ? <p role="status">{t("peek.loading")}</p> : null}
          {shown?.state === "notFound" ? <p role="status">{t("peek.notFound")}</p> : null}
          {shown?.state === "error" ? (
            <div role="alert" className="flex items-center gap-2">
              <span>{t("peek.error")}</span>
              <button type="button" className="btn btn-xs" onClick={() => setAttempt((n) => n + 1)}>
                {PEEK_RETRY}
              </button>
            </div>
          ) : null}
          {shown?.state === "ready" ? (
            <PeekedCopy item={shown.item} date={date} registry={registry} linkPreviews={linkPreviews} peek={peek} />
          ) : null}
        </div>
      </Dialog.Panel>
      <Dialog.Backdrop />
    </Dialog.Root>
  );
}

function PeekedCopy(props: { item: Item; date: string; registry: FormatRegistry; linkPreviews: boolean; peek: PeekStack }) {
  const t = useTranslator(historyCatalog);
  const { item } = props;
  const kind = derivationKindOf(item);
  const preview = (
    <ItemPreview
      registry={props.registry}
      itemId={item.id}
      text={displayText(item)}
      image={item.image ?? null}
      richContent={item.richContent ?? null}
      description={typeof item.description === "string" ? item.description : null}
      files={item.files}
      contentType={item.contentType ?? null}
      subType={item.subType ?? null}
      linkPreviews={props.linkPreviews}
    />
  );
  if (!kind) return preview;
  return (
    <section aria-label={t("copy.kind", { kind: t(KIND_WORD_KEYS[kind]) })} className="rounded border p-2">
      <Provenance item={item} dateText={props.date} renderSourceButton={(p) => <SourceButton {...p} peek={props.peek} />} />
      {preview}
    </section>
  );
}
