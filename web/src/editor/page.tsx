// The focused editor page: loads the copy's text from the native side, edits
// it visually or as Markdown, and saves or closes through the one editor
// request.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import ReactMarkdown from "react-markdown";
import katex from "katex";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import {
  DEFAULT_PREFERENCES,
  EditorRequestError,
  checkText,
  close,
  load,
  loadPreferences,
  save,
  storePreferences,
  type EditorPreferences,
  type EditorReply,
  type EditorRequestCode,
  type TextCheck,
} from "../focused-editor";
import { currentWindow } from "../host";
import { itemEditorCatalog } from "../i18n/item-editor";
import { useTranslator } from "../i18n/react";
import { countText, type Counts } from "./counts";
import { visualVerdict, type VisualVerdict } from "./markdown-tree";
import { TABLE_COMMANDS, createSourceSurface, createVisualSurface, visualRoundTrip, type Surface, type SurfaceCommand } from "./surfaces";

type Mode = EditorPreferences["mode"];
type ErrorCode = EditorRequestCode | Exclude<TextCheck, null>;
type Notice = "unverified" | "dropText" | "sourceOnly" | "tooLarge";

const BLOCKING: ReadonlySet<ErrorCode> = new Set(["conflict", "denied", "unavailable", "expired", "invalid"]);
const SLOW_DIRTY_CHARS = 65_536;

const BAR: SurfaceCommand[] = [
  "heading",
  "bold",
  "italic",
  "strike",
  "link",
  "quote",
  "bulletList",
  "orderedList",
  "taskList",
  "code",
  "codeBlock",
  "table",
  "undo",
  "redo",
];

export function EditorPage() {
  const t = useTranslator(itemEditorCatalog);
  const [reply, setReply] = useState<EditorReply | "failed" | null>(null);
  const replyRef = useRef<EditorReply | "failed" | null>(null);
  replyRef.current = reply;
  const closedRef = useRef(false);

  const closeNow = useCallback(async () => {
    closedRef.current = true;
    try {
      await close();
    } catch {
      // The window stays; a later close tries again.
      closedRef.current = false;
    }
  }, []);

  useEffect(() => {
    let cancelled = false;
    load(false).then(
      (r) => !cancelled && setReply(r),
      () => !cancelled && setReply("failed"),
    );
    return () => {
      cancelled = true;
    };
  }, []);

  // Before the editor is up, a close request closes at once.
  const closeRequest = useRef<() => void>(() => void closeNow());
  useEffect(() => {
    const off = currentWindow().onCloseRequested(() => closeRequest.current());
    return () => void off.then((u) => u()).catch(() => undefined);
  }, []);

  if (reply === null) return <p className="p-6 text-base-content/70">{t("loading")}</p>;
  if (reply === "failed")
    return (
      <div className="flex flex-col items-start gap-3 p-6">
        <p role="alert">{t("error.notFound")}</p>
        <button type="button" className="btn btn-sm" onClick={() => void closeNow()}>
          {t("action.close")}
        </button>
      </div>
    );
  return <Editing reply={reply} closeNow={closeNow} closedRef={closedRef} closeRequest={closeRequest} />;
}

function Editing(props: {
  reply: EditorReply;
  closeNow: () => Promise<void>;
  closedRef: React.MutableRefObject<boolean>;
  closeRequest: React.MutableRefObject<() => void>;
}) {
  const { closeNow, closedRef } = props;
  const t = useTranslator(itemEditorCatalog);
  const [prefs, setPrefs] = useState<EditorPreferences>(() => loadPreferences());
  const [mode, setMode] = useState<Mode>(prefs.mode);
  const [base, setBase] = useState(props.reply.text);
  // The text the surface opens with, and a counter that reopens it.
  const [opened, setOpened] = useState({ text: props.reply.text, generation: 0 });
  const [dirty, setDirty] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<ErrorCode | null>(null);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [verdict, setVerdict] = useState<VisualVerdict>("visual");
  const [latest, setLatest] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<"discard" | "useLatest" | null>(null);
  const [linkOpen, setLinkOpen] = useState(false);
  const [linkAddress, setLinkAddress] = useState("");
  const [draftCopied, setDraftCopied] = useState(false);
  const [counts, setCounts] = useState<Counts | null>(null);
  const [popover, setPopover] = useState(false);
  const [, setSelectionTick] = useState(0);

  const host = useRef<HTMLDivElement>(null);
  const surface = useRef<Surface | null>(null);
  const alertRef = useRef<HTMLDivElement>(null);
  const titleRef = useRef<HTMLHeadingElement>(null);
  const state = useRef({ dirty, saving, error, confirm, popover, linkOpen, base });
  state.current = { dirty, saving, error, confirm, popover, linkOpen, base };
  const dirtyTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const countTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const recount = useCallback(() => {
    const s = surface.current;
    if (s) setCounts(countText(s.plainText()));
  }, []);

  // Opens the surface for the mode with the opened text.
  useEffect(() => {
    const parent = host.current;
    if (!parent) return;
    const text = opened.text;
    let v: VisualVerdict = "visual";
    if (mode === "visual") v = visualVerdict(text, visualRoundTrip);
    setVerdict(v);
    if (mode === "visual" && v !== "visual") {
      setNotice(v);
      surface.current = null;
      // The notice (and the preview, if any) is what this text opens as.
      performance.mark("focused-editor-ready");
      return;
    }
    const onChange = () => {
      setNotice(null);
      setDraftCopied(false);
      clearTimeout(dirtyTimer.current);
      const check = () => {
        const s = surface.current;
        if (s) setDirty(s.changedFrom(state.current.base));
      };
      if (text.length > SLOW_DIRTY_CHARS) dirtyTimer.current = setTimeout(check, 150);
      else check();
      clearTimeout(countTimer.current);
      countTimer.current = setTimeout(recount, 300);
    };
    const options = {
      text,
      spellcheck: prefs.spellcheck,
      typewriter: prefs.typewriter,
      onChange,
      onSelection: () => setSelectionTick((n) => n + 1),
      imageLabel: (alt: string) => (alt ? t("format.image", { alt }) : t("format.imageNoAlt")),
    };
    const s = mode === "visual" ? createVisualSurface(parent, options) : createSourceSurface(parent, options);
    surface.current = s;
    setCounts(countText(s.plainText()));
    // On a touch screen the title takes the focus, so no on-screen keyboard covers the text at once.
    if (window.matchMedia?.("(pointer: coarse)").matches) titleRef.current?.focus();
    else s.focus();
    performance.mark("focused-editor-ready");
    return () => {
      clearTimeout(dirtyTimer.current);
      clearTimeout(countTimer.current);
      s.destroy();
      if (surface.current === s) surface.current = null;
    };
    // The spellcheck preference applies the next time the surface opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [mode, opened]);

  useEffect(() => {
    if (error && error !== "empty") alertRef.current?.focus();
  }, [error]);

  const doSave = useCallback(async () => {
    const st = state.current;
    if (st.saving || (st.error && BLOCKING.has(st.error))) return;
    const s = surface.current;
    const text = s ? s.currentText() : opened.text;
    if (text === null) return setNotice("unverified");
    if (text === st.base) return;
    const check = checkText(text);
    if (check) return setError(check);
    setError(null);
    setSaving(true);
    try {
      await save(text);
    } catch (e) {
      setSaving(false);
      setError(e instanceof EditorRequestError ? e.code : "failed");
      return;
    }
    setDirty(false);
    setSaving(false);
    await closeNow();
  }, [closeNow, opened.text]);

  const requestClose = useCallback(() => {
    const st = state.current;
    if (st.saving || closedRef.current) return;
    if (st.dirty) setConfirm("discard");
    else void closeNow();
  }, [closeNow, closedRef]);
  props.closeRequest.current = requestClose;

  const switchMode = (next: Mode) => {
    if (next === mode) return;
    const s = surface.current;
    const text = s ? s.currentText() : opened.text;
    if (text === null) return setNotice("unverified");
    setNotice(null);
    setOpened((o) => ({ text, generation: o.generation + 1 }));
    setMode(next);
  };

  const copyDraft = async () => {
    const s = surface.current;
    const text = (s ? s.currentText() : null) ?? s?.plainText() ?? opened.text;
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      s?.selectAll();
      document.execCommand("copy");
    }
    setDraftCopied(true);
  };

  const reviewLatest = async () => {
    if (latest !== null) return setLatest(null);
    try {
      setLatest((await load(false)).text);
    } catch (e) {
      setError(e instanceof EditorRequestError ? e.code : "failed");
    }
  };

  const useLatest = async () => {
    setConfirm(null);
    try {
      const r = await load(true);
      setBase(r.text);
      setLatest(null);
      setError(null);
      setDirty(false);
      setOpened((o) => ({ text: r.text, generation: o.generation + 1 }));
    } catch (e) {
      setError(e instanceof EditorRequestError ? e.code : "failed");
    }
  };

  const changePrefs = (next: EditorPreferences) => {
    setPrefs(next);
    storePreferences(next);
  };

  // Keys: save, close; none while an input method composes.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.isComposing || e.keyCode === 229 || surface.current?.composing()) return;
      if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === "s") {
        e.preventDefault();
        if (!e.repeat) void doSave();
        return;
      }
      if (e.key === "Escape") {
        const st = state.current;
        if (st.popover) return setPopover(false);
        if (st.linkOpen) return setLinkOpen(false);
        if (st.confirm) return setConfirm(null);
        e.preventDefault();
        requestClose();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [doSave, requestClose]);

  // Leaving by other means asks first while there is something to lose.
  useEffect(() => {
    const onUnload = (e: BeforeUnloadEvent) => {
      if (state.current.dirty || state.current.saving) e.preventDefault();
    };
    window.addEventListener("beforeunload", onUnload);
    return () => window.removeEventListener("beforeunload", onUnload);
  }, []);

  // Drops of files or web content are refused; plain text and moves pass.
  const onDrop = (e: React.DragEvent) => {
    const types = Array.from(e.dataTransfer.types);
    if (types.includes("Files") || types.includes("text/html")) {
      e.preventDefault();
      e.stopPropagation();
      setNotice("dropText");
    }
  };

  useEffect(() => {
    surface.current?.setTypewriter(prefs.typewriter);
  }, [prefs.typewriter]);

  useEffect(() => {
    const root = document.documentElement;
    root.dataset.font = prefs.font;
    root.dataset.size = prefs.size;
    root.dataset.width = prefs.width;
    root.dataset.typewriter = String(prefs.typewriter);
  }, [prefs]);

  const blocked = error !== null && BLOCKING.has(error);
  const sourceOnly = mode === "visual" && verdict !== "visual";
  const runCommand = (command: SurfaceCommand) => {
    const s = surface.current;
    if (!s) return;
    if (command === "link" && !s.active("link")) {
      setLinkAddress("");
      setLinkOpen(true);
      return;
    }
    s.run(command, null);
  };
  const applyLink = () => {
    const address = linkAddress.trim();
    if (!address) return;
    setLinkOpen(false);
    surface.current?.run("link", address);
  };

  const title = props.reply.intent === "create" ? t("title.create") : t("title.edit");
  return (
    <div className="focused-editor flex h-screen flex-col">
      <header className="flex items-center gap-2 border-b border-base-300 px-4 py-2">
        <h1 ref={titleRef} className="flex-1 text-base font-semibold" tabIndex={-1}>
          {title}
        </h1>
        <div role="group" aria-label={t("mode.label")} className="join">
          {(["visual", "markdown"] as const).map((m) => (
            <button
              key={m}
              type="button"
              className={`btn btn-xs join-item ${mode === m ? "btn-active" : ""}`}
              aria-pressed={mode === m}
              onClick={() => switchMode(m)}
            >
              {t(m === "visual" ? "mode.visual" : "mode.markdown")}
            </button>
          ))}
        </div>
        <button type="button" className="btn btn-xs" aria-expanded={popover} onClick={() => setPopover((p) => !p)}>
          {t("preferences.title")}
        </button>
        <button type="button" className="btn btn-sm" disabled={saving} onClick={requestClose}>
          {t("action.cancel")}
        </button>
        <button type="button" className="btn btn-sm btn-primary" disabled={saving || !dirty || blocked} onClick={() => void doSave()}>
          {saving ? t("action.saving") : props.reply.intent === "create" ? t("action.add") : t("action.save")}
        </button>
      </header>
      {popover && <Preferences prefs={prefs} onChange={changePrefs} />}
      {!sourceOnly && (
        <div role="toolbar" aria-label={t("format.toolbar")} className="flex flex-wrap gap-1 px-4 py-1">
          {[...BAR, ...(mode === "visual" && surface.current?.active("table") ? TABLE_COMMANDS : [])].map((command) => (
            <button
              key={command}
              type="button"
              className="btn btn-ghost btn-xs"
              aria-pressed={mode === "visual" ? (surface.current?.active(command) ?? false) : undefined}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => runCommand(command)}
            >
              {t(`format.${command}`)}
            </button>
          ))}
        </div>
      )}
      {linkOpen && (
        <div className="flex items-center gap-2 px-4 py-1">
          <input
            type="url"
            aria-label={t("format.linkPrompt")}
            placeholder={t("format.linkPrompt")}
            className="input input-sm flex-1"
            autoFocus
            value={linkAddress}
            onChange={(e) => setLinkAddress(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && applyLink()}
          />
          <button type="button" className="btn btn-sm" disabled={!linkAddress.trim()} onClick={applyLink}>
            {t("format.linkApply")}
          </button>
          <button type="button" className="btn btn-sm" onClick={() => setLinkOpen(false)}>
            {t("action.cancel")}
          </button>
        </div>
      )}
      {error && (
        <div ref={alertRef} role="alert" tabIndex={-1} className="alert alert-error mx-4 my-2 flex flex-wrap gap-2">
          <span className="flex-1">{t(`error.${error}`)}</span>
          {error === "failed" && (
            <button type="button" className="btn btn-xs" onClick={() => void doSave()}>
              {t("action.retry")}
            </button>
          )}
          {error === "conflict" && (
            <>
              <button type="button" className="btn btn-xs" onClick={() => void reviewLatest()}>
                {latest === null ? t("action.reviewLatest") : t("action.hideLatest")}
              </button>
              <button type="button" className="btn btn-xs" onClick={() => setConfirm("useLatest")}>
                {t("action.useLatest")}
              </button>
            </>
          )}
          {blocked && (
            <button type="button" className="btn btn-xs" onClick={() => void copyDraft()}>
              {draftCopied ? t("action.draftCopied") : t("action.copyDraft")}
            </button>
          )}
        </div>
      )}
      {latest !== null && (
        <section aria-label={t("latest.title")} className="mx-4 my-2 rounded border border-base-300 p-2">
          <h2 className="text-sm font-semibold">{t("latest.title")}</h2>
          <pre className="whitespace-pre-wrap text-sm" data-latest>
            {latest}
          </pre>
        </section>
      )}
      {notice && (
        <div role="status" className="alert mx-4 my-2 flex gap-2">
          <span className="flex-1">{t(`notice.${notice}`)}</span>
          {(notice === "sourceOnly" || notice === "tooLarge") && (
            <button type="button" className="btn btn-xs" onClick={() => switchMode("markdown")}>
              {t("action.editMarkdown")}
            </button>
          )}
        </div>
      )}
      {props.reply.richCapture && <p className="px-4 text-sm text-base-content/70">{t("status.richCapture")}</p>}
      <main className="focused-editor-column mx-auto w-full flex-1 overflow-auto px-4 py-2" onDropCapture={onDrop}>
        {sourceOnly && verdict === "sourceOnly" && <Preview text={opened.text} />}
        <div ref={host} key={`${mode}-${opened.generation}`} className="focused-editor-surface min-h-full" />
      </main>
      <footer className="flex gap-3 border-t border-base-300 px-4 py-1 text-sm text-base-content/70" aria-live="polite">
        {prefs.counts && counts && <span>{t("status.counts", { words: counts.words, characters: counts.characters })}</span>}
        {dirty && <span>{t("status.unsaved")}</span>}
      </footer>
      {confirm && (
        <div role="alertdialog" aria-modal="true" aria-labelledby="confirm-title" className="modal modal-open">
          <div className="modal-box">
            <h2 id="confirm-title" className="mb-4 font-semibold">
              {confirm === "discard" ? t("discard.title") : t("latest.confirmUse")}
            </h2>
            <div className="modal-action">
              <button type="button" className="btn btn-sm" autoFocus onClick={() => setConfirm(null)}>
                {confirm === "discard" ? t("discard.keep") : t("action.cancel")}
              </button>
              <button
                type="button"
                className="btn btn-sm btn-primary"
                onClick={() => {
                  if (confirm === "useLatest") return void useLatest();
                  setConfirm(null);
                  void closeNow();
                }}
              >
                {confirm === "discard" ? t("discard.discard") : t("latest.confirmUseAction")}
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}

// Read-only preview: links are underlined text, images a placeholder; no
// raw HTML is ever rendered and nothing is loaded.
function Preview({ text }: { text: string }) {
  const t = useTranslator(itemEditorCatalog);
  return (
    <article className="focused-editor-prose prose max-w-none">
      <ReactMarkdown
        remarkPlugins={[remarkGfm, remarkMath]}
        skipHtml={false}
        components={{
          a: ({ children }: { children?: ReactNode }) => <span className="underline">{children}</span>,
          // Math arrives as code marked language-math; KaTeX renders it without trusting commands.
          code: ({ className, children }: { className?: string; children?: ReactNode }) => {
            if (!className?.includes("language-math")) return <code className={className}>{children}</code>;
            const html = katex.renderToString(String(children), {
              displayMode: className.includes("math-display"),
              throwOnError: false,
              trust: false,
            });
            return <span dangerouslySetInnerHTML={{ __html: html }} />;
          },
          img: ({ alt }: { alt?: string }) => (
            <span className="focused-editor-image">{alt ? t("format.image", { alt }) : t("format.imageNoAlt")}</span>
          ),
        }}
      >
        {text}
      </ReactMarkdown>
    </article>
  );
}

function Preferences({ prefs, onChange }: { prefs: EditorPreferences; onChange: (p: EditorPreferences) => void }) {
  const t = useTranslator(itemEditorCatalog);
  const choice = <K extends "mode" | "font" | "size" | "width">(key: K, label: string, options: [EditorPreferences[K], string][]) => (
    <label className="flex items-center justify-between gap-2">
      <span>{label}</span>
      <select
        className="select select-xs"
        value={prefs[key]}
        onChange={(e) => onChange({ ...prefs, [key]: e.target.value as EditorPreferences[K] })}
      >
        {options.map(([value, text]) => (
          <option key={value} value={value}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );
  const flag = (key: "spellcheck" | "counts" | "typewriter", label: string) => (
    <label className="flex items-center gap-2">
      <input type="checkbox" className="checkbox checkbox-xs" checked={prefs[key]} onChange={(e) => onChange({ ...prefs, [key]: e.target.checked })} />
      <span>{label}</span>
    </label>
  );
  return (
    <div role="dialog" aria-label={t("preferences.title")} className="absolute right-4 top-12 z-10 flex w-72 flex-col gap-2 rounded border border-base-300 bg-base-100 p-3 shadow">
      {choice("mode", t("preferences.mode"), [
        ["visual", t("mode.visual")],
        ["markdown", t("mode.markdown")],
      ])}
      {choice("font", t("preferences.font"), [
        ["sans", t("preferences.fontSans")],
        ["serif", t("preferences.fontSerif")],
        ["mono", t("preferences.fontMono")],
      ])}
      {choice("size", t("preferences.size"), [
        ["small", t("preferences.sizeSmall")],
        ["standard", t("preferences.sizeStandard")],
        ["large", t("preferences.sizeLarge")],
      ])}
      {choice("width", t("preferences.width"), [
        ["narrow", t("preferences.widthNarrow")],
        ["comfortable", t("preferences.widthComfortable")],
        ["full", t("preferences.widthFull")],
      ])}
      {flag("spellcheck", t("preferences.spellcheck"))}
      {flag("counts", t("preferences.counts"))}
      {flag("typewriter", t("preferences.typewriter"))}
      <button type="button" className="btn btn-xs" onClick={() => onChange({ ...DEFAULT_PREFERENCES })}>
        {t("preferences.reset")}
      </button>
    </div>
  );
}
