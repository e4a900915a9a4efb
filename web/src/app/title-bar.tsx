import { useNavigate } from "@tanstack/react-router";
import { useAtomValue } from "jotai";
import * as Icons from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { uikitCatalog } from "../i18n/uikit";
import { useTranslator } from "../i18n/react";
import { isValidAppMenuIcon, settingAtoms, type AppMenuIcon } from "../settings/registry";
import { LogoMark } from "../ui/logo";
import { ALL_SWITCHES_ON } from "../history/actions/table";
import { FeedbackButton } from "../support/button";
import { useRouterPreloadSettings } from "./preload";
import { enterpriseSummaryAtom } from "../history/collections/account";

const COLLECTION_ICON_COMPONENTS = {
  folder: Icons.Folder,
  briefcase: Icons.Briefcase,
  code: Icons.Code,
  "book-open": Icons.BookOpen,
  star: Icons.Star,
  heart: Icons.Heart,
} as const;

export function AppMenuIconView(props: { icon: unknown }) {
  const icon: AppMenuIcon = isValidAppMenuIcon(props.icon) ? props.icon : { kind: "builtin", name: "tandrill" };
  if (icon.kind === "custom") return <img src={icon.dataUrl} alt="" width={20} height={20} data-app-menu-icon="custom" />;
  if (icon.name === "tandrill") return <LogoMark size={20} />;
  const Icon = COLLECTION_ICON_COMPONENTS[icon.name];
  return <Icon size={18} aria-hidden data-app-menu-icon={icon.name} />;
}

function AppMenu() {
  const t = useTranslator(uikitCatalog);
  const icon = useAtomValue(settingAtoms.appMenuIcon);
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const navigate = useNavigate();
  const preload = useRouterPreloadSettings();
  const enterprise = useAtomValue(enterpriseSummaryAtom) !== null;

  const entries = () => [...(menu.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
  useEffect(() => {
    if (open) entries()[0]?.focus();
  }, [open]);

  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) button.current?.focus();
  };
  const onKeyDown = (event: KeyboardEvent) => {
    const items = entries();
    const index = items.indexOf(document.activeElement as HTMLElement);
    const go = (i: number) => items[(i + items.length) % items.length]?.focus();
    switch (event.key) {
      case "ArrowDown":
        go(index + 1);
        break;
      case "ArrowUp":
        go(index - 1);
        break;
      case "Home":
        go(0);
        break;
      case "End":
        go(items.length - 1);
        break;
      case "Escape":
        close(true);
        break;
      default:
        return;
    }
    event.preventDefault();
  };

  return (
    <div className="relative">
      <button
        ref={button}
        type="button"
        className="btn btn-ghost btn-sm btn-square relative"
        aria-label={t("appTitleBar.menu")}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
      >
        <AppMenuIconView icon={icon} />
        {enterprise && <Icons.Building2 size={10} aria-hidden data-enterprise-mark="" className="absolute bottom-0.5 right-0.5" />}
      </button>
      {open && (
        <div ref={menu} role="menu" className="menu absolute left-0 top-full z-50 rounded-box bg-base-100 shadow" onKeyDown={onKeyDown}>
          <button
            type="button"
            role="menuitem"
            className="btn btn-ghost btn-sm justify-start"
            onMouseEnter={preload}
            onFocus={preload}
            onClick={() => {
              close(false);
              void navigate({ to: "/settings" });
            }}
          >
            {t("appTitleBar.appSettings")}
          </button>
          {ALL_SWITCHES_ON.bugReport && <FeedbackButton kind="bugReport" variant="menuItem" onPress={() => close(false)} />}
          {ALL_SWITCHES_ON.featureRequest && <FeedbackButton kind="featureRequest" variant="menuItem" onPress={() => close(false)} />}
        </div>
      )}
    </div>
  );
}

export function TitleBar(props: {
  setupMode: boolean;
  onNewItem?: () => void;
  onOpenFocusedEditor?: () => void;
  screenshot?: { available: boolean; pending: boolean; begin: () => void };
}) {
  const t = useTranslator(uikitCatalog);
  const summary = useAtomValue(enterpriseSummaryAtom);
  return (
    <header
      data-tandrill-drag-region=""
      className="flex h-10 items-center gap-1 bg-[var(--td-titlebar)] px-2"
    >
      <AppMenu />
      {summary && (
        <span className="badge badge-outline badge-sm" data-enterprise-badge="">
          {t("appTitleBar.enterpriseAccount", { name: summary.enterprise.name })}
        </span>
      )}
      <div className="flex-1" data-tandrill-drag-region="" />
      {!props.setupMode && props.onNewItem && (
        <button type="button" className="btn btn-ghost btn-sm btn-square" aria-label={t("appTitleBar.newItem")} onClick={props.onNewItem}>
          <Icons.Plus size={16} aria-hidden />
        </button>
      )}
      {!props.setupMode && props.screenshot?.available && (
        <button
          type="button"
          className="btn btn-ghost btn-sm btn-square"
          aria-label={t("appTitleBar.screenshot")}
          disabled={props.screenshot.pending}
          onClick={props.screenshot.begin}
        >
          <Icons.Camera size={16} aria-hidden />
        </button>
      )}
      {!props.setupMode && props.onOpenFocusedEditor && (
        <button
          type="button"
          className="btn btn-ghost btn-sm btn-square"
          aria-label={t("appTitleBar.focusedEditor")}
          onClick={props.onOpenFocusedEditor}
        >
          <Icons.SquarePen size={16} aria-hidden />
        </button>
      )}
    </header>
  );
}
