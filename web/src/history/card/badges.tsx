// The header badges of a card: type, source and websites.
import { AppWindow, Globe, Tag } from "lucide-react";
import { useState, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import type { UikitKey, UikitTranslate } from "../../i18n/uikit";
import { ITEM_TYPES, type Item, type ItemSource, type ItemType, type SourceApp } from "../../model";
import type { BadgeAction } from "./types";

const PNG_DATA_URL = "data:image/png;base64,";
const TYPE_KEYS: Readonly<Record<ItemType, UikitKey>> = {
  text: "clipboardItem.types.text",
  code: "clipboardItem.types.code",
  image: "clipboardItem.types.image",
  link: "clipboardItem.types.link",
  files: "clipboardItem.types.files",
  rich_content: "clipboardItem.types.richContent",
};

/** The uikit name of a copy's type; unknown words read "Unknown". A copy without a type shows as text when it has text. */
export function typeName(item: Pick<Item, "contentType" | "text">, uikit: UikitTranslate): string {
  const type = item.contentType;
  const word = typeof type === "string" && (ITEM_TYPES as readonly string[]).includes(type) ? (type as ItemType) : type == null && item.text ? "text" : null;
  return uikit(word === null ? "clipboardItem.types.unknown" : TYPE_KEYS[word]);
}

function nodeName(node: { name?: string; id?: string; kind: string }): string {
  return node.name || node.id || node.kind;
}

/** The source badge's subject: the provenance path without websites, else the app's name. */
export function sourceName(item: Item): string | null {
  const source = item.itemSource as ItemSource | null | undefined;
  const path = Array.isArray(source?.path) ? source.path.filter((n) => n && typeof n.kind === "string" && n.kind !== "website") : [];
  if (path.length > 0) return path.map(nodeName).join(" › ");
  const app = item.sourceApp as SourceApp | null | undefined;
  return typeof app?.name === "string" && app.name.trim() ? app.name : null;
}

export function websiteNames(item: Item): string[] {
  const source = item.itemSource as ItemSource | null | undefined;
  if (!Array.isArray(source?.path)) return [];
  return source.path.filter((n) => n && n.kind === "website").map(nodeName);
}

export function sourceIcon(item: Item): string | null {
  const icon = (item.sourceApp as SourceApp | null | undefined)?.iconPng;
  return typeof icon === "string" && icon.startsWith(PNG_DATA_URL) && icon.length > PNG_DATA_URL.length ? icon : null;
}

// Presses and keys on a badge stay on the badge: they never pick the card.
const keep = (event: MouseEvent | KeyboardEvent) => event.stopPropagation();
const keepKeys = (event: KeyboardEvent) => {
  if (event.key === "Enter" || event.key === " ") event.stopPropagation();
};

export function Badge(props: { label: string; subject: string; icon: ReactNode; action?: BadgeAction | undefined; kind: string }) {
  const { action } = props;
  const tip = action?.tooltipLabel ?? props.subject ?? props.label;
  const content = (
    <>
      {props.icon}
      <span className="truncate max-w-24">{props.subject}</span>
    </>
  );
  return (
    <span className="tooltip tooltip-top" data-tip={tip}>
      {action ? (
        <button
          type="button"
          className={`badge badge-sm gap-1 ${action.isActive ? "badge-primary" : "badge-ghost"}`}
          aria-pressed={action.isActive}
          aria-label={action.label ?? props.label}
          aria-disabled={action.disabled || undefined}
          data-badge={props.kind}
          onClick={(event) => {
            keep(event);
            if (!action.disabled) action.onActivate();
          }}
          onKeyDown={keepKeys}
        >
          {content}
        </button>
      ) : (
        <span className="badge badge-sm badge-ghost gap-1" role="img" tabIndex={0} aria-label={props.label} data-badge={props.kind} onKeyDown={keepKeys}>
          {content}
        </span>
      )}
    </span>
  );
}

export function SourceIcon(props: { src: string | null }) {
  const [failed, setFailed] = useState<string | null>(null);
  if (!props.src || failed === props.src) return <AppWindow size={12} aria-hidden data-icon="generic" />;
  return <img src={props.src} alt="" width={12} height={12} draggable={false} onError={() => setFailed(props.src)} data-icon="app" />;
}

export const TypeIcon = () => <Tag size={12} aria-hidden />;
export const WebsiteIcon = () => <Globe size={12} aria-hidden />;
