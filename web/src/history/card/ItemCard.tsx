// One copy in the history feed: header, provenance, date, the clipped
// preview, the AI status and the footer. Picking, the menu, editing and the
// drag start here; what they do is the list's and the copy actions'.
import { Ellipsis, Trash2 } from "lucide-react";
import {
  memo,
  useCallback,
  useEffect,
  useRef,
  useState,
  type DragEvent,
  type KeyboardEvent,
  type MouseEvent,
  type PointerEvent,
} from "react";
import { useAtomValue } from "jotai";
import { toast } from "sonner";
import { useOptionalApp } from "../../app/providers";
import { createDefaultFormatRegistry, type FormatRegistry } from "../../formats";
import { historyCatalog } from "../../i18n/history";
import { itemsCatalog } from "../../i18n/items";
import { useTranslator } from "../../i18n/react";
import { uikitCatalog } from "../../i18n/uikit";
import { dateLabel } from "../../model";
import { settingAtoms } from "../../settings/registry";
import { ItemPreview } from "../preview/ItemPreview";
import { Badge, sourceIcon, SourceIcon, sourceName, TypeIcon, typeName, WebsiteIcon, websiteNames } from "./badges";
import { isInteractiveTarget } from "./interactive";
import { cardLabel, displayText } from "./labels";
import { Provenance } from "./provenance";
import type { ItemCardProps, MenuAnchor } from "./types";

let fallbackRegistry: FormatRegistry | null = null;
function useRegistry(): FormatRegistry {
  const app = useOptionalApp();
  if (app) return app.registry;
  fallbackRegistry ??= createDefaultFormatRegistry(null, () => undefined);
  return fallbackRegistry;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : typeof error === "string" ? error : String(error));

function formatsUnavailable(item: ItemCardProps["item"]): boolean {
  return (item.richContent?.items ?? []).some((i) => (i.formats ?? []).some((f) => f.status !== "captured"));
}

function isoTime(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const time = new Date(value);
  return Number.isNaN(time.getTime()) ? null : time.toISOString();
}

function ItemCardView(props: ItemCardProps) {
  const t = useTranslator(historyCatalog);
  const items = useTranslator(itemsCatalog);
  const uikit = useTranslator(uikitCatalog);
  const registry = useRegistry();
  const linkPreviewSetting = useAtomValue(settingAtoms.linkPreviews);
  const { item, selectionMode } = props;
  const cardRef = useRef<HTMLElement>(null);
  const menuButtonRef = useRef<HTMLButtonElement>(null);
  const editorRef = useRef<HTMLTextAreaElement>(null);
  const [menu, setMenu] = useState<{ anchor: MenuAnchor; opener: HTMLElement | null } | null>(null);
  const [draft, setDraft] = useState<string | null>(null);
  const editing = draft !== null;

  const locale = props.locale ?? "en";
  const time = isoTime(item.createdAt);
  const date = time ? dateLabel(time, locale, props.now === undefined ? {} : { now: props.now }) : "";
  const canActivate = !selectionMode && !editing && !!props.onSelect;
  const label = cardLabel(item, date, canActivate ? props.activationMode : null, t);
  const menuAllowed = !!props.canOpenMenu && !selectionMode && !editing;
  const text = displayText(item);

  const { onMenuOpenChange } = props;
  const openMenu = useCallback(
    (anchor: MenuAnchor, opener: HTMLElement | null) => {
      setMenu({ anchor, opener });
      onMenuOpenChange?.(true);
    },
    [onMenuOpenChange],
  );
  const menuRef = useRef(menu);
  menuRef.current = menu;
  const closeMenu = useCallback(
    (options?: { returnFocus?: boolean }) => {
      const current = menuRef.current;
      if (!current) return;
      setMenu(null);
      onMenuOpenChange?.(false);
      if (options?.returnFocus) (current.opener ?? cardRef.current)?.focus();
    },
    [onMenuOpenChange],
  );
  // The menu closes when the card can no longer offer it.
  useEffect(() => {
    if (!menuAllowed && menu) closeMenu();
  }, [menuAllowed, menu, closeMenu]);
  useEffect(() => {
    if (editing) editorRef.current?.focus();
  }, [editing]);

  const activate = () => {
    if (!canActivate) return;
    if (menu) closeMenu();
    props.onSelect!(item);
  };

  const onContentClick = (event: MouseEvent<HTMLElement>) => {
    if (event.defaultPrevented || isInteractiveTarget(event.target, event.currentTarget)) return;
    activate();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    const plain = !event.altKey && !event.ctrlKey && !event.metaKey && !event.shiftKey;
    if (event.key === "Escape" && menu) {
      event.preventDefault();
      closeMenu({ returnFocus: true });
      return;
    }
    if ((event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey)) && menuAllowed) {
      event.preventDefault();
      const button = menuButtonRef.current;
      openMenu(button ? { kind: "element", element: button } : { kind: "element", element: event.currentTarget }, button ?? event.currentTarget);
      return;
    }
    if (event.target !== event.currentTarget) return;
    if ((event.key === "Enter" || event.key === " ") && plain) {
      event.preventDefault();
      if (!event.repeat) activate();
    }
  };

  const onContextMenu = (event: MouseEvent<HTMLElement>) => {
    if (!menuAllowed) return;
    event.preventDefault();
    openMenu({ kind: "pointer", x: event.clientX, y: event.clientY }, cardRef.current);
  };

  const onPointerDown = (event: PointerEvent<HTMLElement>) => {
    if (isInteractiveTarget(event.target, event.currentTarget)) return;
    // The whole card is what moves, never an image or a link inside it.
    for (const inner of event.currentTarget.querySelectorAll("img, a")) (inner as HTMLElement).draggable = false;
    if (!selectionMode && !editing && !props.pending) props.onDragPrepare?.(item);
  };

  const canDrag = !!props.onDragStart && !selectionMode && !editing && !props.pending;
  const onDragStart = (event: DragEvent<HTMLElement>) => {
    if (!canDrag || isInteractiveTarget(event.target, event.currentTarget)) {
      event.preventDefault();
      return;
    }
    props.onDragStart!(item, event);
  };

  const startEditing = useCallback(() => setDraft(displayText(item)), [item]);
  const save = () => {
    const next = draft ?? "";
    setDraft(null);
    cardRef.current?.focus();
    const onEdit = props.onEdit;
    if (!onEdit) return;
    onEdit(item, next).catch((error: unknown) => {
      toast.error(items("itemEntry.editFailed", { message: messageOf(error) }));
    });
  };
  const cancel = () => {
    setDraft(null);
    cardRef.current?.focus();
  };

  const source = sourceName(item);
  const type = typeName(item, uikit);
  const warning = formatsUnavailable(item) ? t("item.formatsUnavailable") : null;
  const contributor = typeof item.contributorEmail === "string" && item.contributorEmail ? item.contributorEmail : null;

  return (
    <article
      ref={cardRef}
      className="item-card card card-border bg-base-100 relative flex flex-col gap-1 p-2 focus-visible:outline-2"
      tabIndex={0}
      data-item-id={item.id}
      data-pending={props.pending ? "" : undefined}
      aria-busy={props.pending || undefined}
      aria-posinset={props.position}
      aria-setsize={props.setSize}
      aria-label={label}
      aria-keyshortcuts={canActivate && props.activationMode ? "Enter Space" : undefined}
      draggable={canDrag}
      onKeyDown={onKeyDown}
      onContextMenu={onContextMenu}
      onPointerDown={onPointerDown}
      onDragStart={onDragStart}
    >
      <header className="card-header flex items-center gap-1">
        <input
          type="checkbox"
          className="checkbox checkbox-xs"
          checked={props.checked}
          aria-label={items("itemEntry.selectItem")}
          onChange={(event) => props.onCheckedChange(event.currentTarget.checked)}
        />
        <div className="flex min-w-0 flex-1 flex-wrap items-center gap-1">
          <Badge kind="type" label={uikit("clipboardItem.type", { type })} subject={type} icon={<TypeIcon />} action={props.typeBadge} />
          {source !== null ? (
            <Badge
              kind="source"
              label={uikit("clipboardItem.copiedFrom", { name: source })}
              subject={source}
              icon={<SourceIcon src={sourceIcon(item)} />}
              action={props.sourceBadge}
            />
          ) : null}
          {websiteNames(item).map((name, i) => (
            <Badge
              key={`${name}-${i}`}
              kind="website"
              label={uikit("clipboardItem.copiedFromWebsite", { name })}
              subject={name}
              icon={<WebsiteIcon />}
              action={props.websiteBadge?.(name)}
            />
          ))}
        </div>
        {props.onDelete && !selectionMode && !editing ? (
          <button
            type="button"
            className="btn btn-ghost btn-xs btn-square"
            aria-label={items("itemEntry.deleteItem")}
            data-action="delete"
            onClick={() => void props.onDelete!(item)}
          >
            <Trash2 size={14} aria-hidden />
          </button>
        ) : null}
        {menuAllowed ? (
          <button
            ref={menuButtonRef}
            type="button"
            className="btn btn-ghost btn-xs btn-square"
            aria-label={items("itemEntry.openMenu")}
            aria-haspopup="menu"
            aria-expanded={!!menu}
            data-action="menu"
            onClick={(event) => (menu ? closeMenu() : openMenu({ kind: "element", element: event.currentTarget }, event.currentTarget))}
          >
            <Ellipsis size={14} aria-hidden />
          </button>
        ) : null}
      </header>

      <Provenance item={item} dateText={date} renderSourceButton={props.renderSourceButton} />

      <div className="card-meta flex items-center gap-2 text-xs opacity-70">
        {time && date ? <time dateTime={time}>{date}</time> : null}
        {warning ? <span className="text-warning">{warning}</span> : null}
        {props.warning ? <span className="text-warning">{props.warning}</span> : null}
      </div>

      {editing ? (
        <div className="card-editor flex flex-col gap-1">
          <textarea
            ref={editorRef}
            className="textarea textarea-sm w-full"
            aria-label={items("itemEntry.editLabel")}
            value={draft}
            onChange={(event) => setDraft(event.currentTarget.value)}
            onKeyDown={(event) => {
              event.stopPropagation();
              if (event.key === "Escape") cancel();
            }}
          />
          <div className="flex justify-end gap-1">
            <button type="button" className="btn btn-ghost btn-xs" onClick={cancel}>
              {items("itemEntry.cancel")}
            </button>
            <button type="button" className="btn btn-primary btn-xs" onClick={save}>
              {items("itemEntry.save")}
            </button>
          </div>
        </div>
      ) : (
        <div className="card-content max-h-28 overflow-hidden" onClick={onContentClick}>
          <ItemPreview
            registry={registry}
            itemId={item.id}
            text={text}
            image={item.image ?? null}
            richContent={item.richContent ?? null}
            description={typeof item.description === "string" ? item.description : null}
            ocr={Array.isArray(item.ocr) ? (item.ocr as unknown[]).filter((o): o is string => typeof o === "string") : null}
            files={item.files}
            contentType={item.contentType ?? null}
            subType={item.subType ?? null}
            linkPreviews={props.linkPreviews ?? linkPreviewSetting}
          />
        </div>
      )}

      <div className="card-status text-xs" role="status" aria-live="polite">
        {props.statusText ?? ""}
      </div>

      {contributor || props.renderFooter ? (
        <footer className="card-footer flex flex-wrap items-center gap-1 text-xs">
          {contributor ? <span>{t("collections.contributor", { email: contributor })}</span> : null}
          {props.renderFooter?.(item)}
        </footer>
      ) : null}

      {selectionMode ? (
        <div
          className="card-select-overlay absolute inset-0 cursor-pointer"
          aria-hidden
          data-select-overlay=""
          onClick={() => props.onCheckedChange(!props.checked)}
        />
      ) : null}

      {menu && menuAllowed ? props.renderMenu?.({ item, anchor: menu.anchor, close: closeMenu, startEditing }) : null}
    </article>
  );
}

export const ItemCard = memo(ItemCardView);
