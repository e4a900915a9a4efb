// The item action menu: a floating panel at the pointer or the menu button,
// its two-column grid of actions and the translate and move pickers.
import { autoUpdate, flip, hide, offset, shift, size, useFloating } from "@floating-ui/react";
import { Check } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { historyCatalog } from "../../i18n/history";
import { useTranslator } from "../../i18n/react";
import { uikitCatalog } from "../../i18n/uikit";
import type { HistoryTranslate } from "../../i18n/history";
import type { UikitTranslate } from "../../i18n/uikit";
import type { Item } from "../../model";
import type { CardMenuRenderProps } from "../card/types";
import { useAiActions, type AiItemAction } from "./ai-seam";
import { filterLanguages, languageEntries, type LanguageEntry } from "./languages";
import { isAiAction, menuModel, type ItemAction } from "./table";

export const MENU_EDGE_PADDING = 8;

export interface MoveChoice {
  id: string;
  name: string;
  current: boolean;
}

export interface ActionMenuProps extends CardMenuRenderProps {
  actions: readonly ItemAction[];
  /** "Paste original" instead of "Copy original". */
  canPaste: boolean;
  /** "Download" instead of "Save". */
  downloads: boolean;
  moveChoices: readonly MoveChoice[];
  /** Offered right after Edit. */
  onEditInFocusedEditor?: () => void;
  run(action: Exclude<ItemAction, AiItemAction | "edit">, item: Item, collectionId?: string): void;
  locale?: string;
}

function labelOf(action: ItemAction, p: { canPaste: boolean; downloads: boolean }, ui: UikitTranslate, t: HistoryTranslate): string {
  switch (action) {
    case "copy":
      return ui("actionMenu.copy");
    case "copyOriginal":
      return t(p.canPaste ? "menu.pasteOriginal" : "menu.copyOriginal");
    case "edit":
      return ui("actionMenu.edit");
    case "rephrase":
      return ui("actionMenu.rephrase");
    case "ocr":
      return ui("actionMenu.extractText");
    case "describeImage":
      return ui("actionMenu.describe");
    case "translate":
      return ui("actionMenu.translate");
    case "moveToCollection":
      return ui("actionMenu.moveToCollection");
    case "save":
      return p.downloads ? t("menu.download") : ui("actionMenu.save");
    case "delete":
      return ui("actionMenu.delete");
  }
}

type Picker = "translate" | "moveToCollection" | null;

function anchorElementOf(anchor: CardMenuRenderProps["anchor"]) {
  if (anchor.kind === "element") return anchor.element;
  const { x, y } = anchor;
  return { getBoundingClientRect: () => ({ x, y, top: y, left: x, bottom: y, right: x, width: 0, height: 0 }) };
}

const focusables = (root: HTMLElement | null) =>
  root ? [...root.querySelectorAll<HTMLElement>("[data-menu-item]:not([disabled])")] : [];

export function ActionMenu(props: ActionMenuProps) {
  const t = useTranslator(historyCatalog);
  const ui = useTranslator(uikitCatalog);
  const ai = useAiActions();
  const { item } = props;
  const panel = useRef<HTMLDivElement | null>(null);
  // Focus goes back to the card itself, whichever control opened the menu.
  const close = useCallback(
    (options?: { returnFocus?: boolean }) => {
      const card = panel.current?.closest<HTMLElement>("article") ?? null;
      props.close();
      if (options?.returnFocus) card?.focus();
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [props.close],
  );
  const model = menuModel(props.actions, ai.consentGranted);
  const [picker, setPicker] = useState<Picker>(null);
  const pickerButtons = useRef<Partial<Record<"translate" | "moveToCollection", HTMLButtonElement | null>>>({});

  const [maxHeight, setMaxHeight] = useState<number | null>(null);
  const floating = useFloating({
    strategy: "fixed",
    placement: props.anchor.kind === "pointer" ? "bottom-start" : "bottom-end",
    whileElementsMounted: autoUpdate,
    middleware: [
      offset(4),
      flip({ padding: MENU_EDGE_PADDING }),
      shift({ padding: MENU_EDGE_PADDING }),
      size({
        padding: MENU_EDGE_PADDING,
        apply: ({ availableHeight }) => setMaxHeight(Math.max(0, Math.floor(availableHeight))),
      }),
      hide(),
    ],
  });
  const { refs } = floating;
  useLayoutEffect(() => {
    refs.setPositionReference(anchorElementOf(props.anchor));
  }, [refs, props.anchor]);

  // Focus starts on the first action.
  useEffect(() => {
    focusables(panel.current)[0]?.focus();
  }, []);

  // A press outside closes the menu.
  useEffect(() => {
    const onDown = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (target && panel.current?.contains(target)) return;
      // The menu button toggles the menu itself.
      if (target && props.anchor.kind === "element" && props.anchor.element.contains(target)) return;
      close();
    };
    document.addEventListener("pointerdown", onDown, true);
    return () => document.removeEventListener("pointerdown", onDown, true);
  }, [close, props.anchor]);

  const choose = (action: ItemAction) => {
    if (action === "translate" || action === "moveToCollection") {
      setPicker((p) => (p === action ? null : action));
      return;
    }
    if (action === "edit") {
      close();
      props.startEditing();
      return;
    }
    close({ returnFocus: true });
    if (isAiAction(action)) ai.run(action as AiItemAction, item);
    else props.run(action as Exclude<ItemAction, AiItemAction | "edit">, item);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    event.stopPropagation();
    if (event.key === "Escape") {
      event.preventDefault();
      if (picker) {
        const button = pickerButtons.current[picker];
        setPicker(null);
        button?.focus();
      } else {
        close({ returnFocus: true });
      }
      return;
    }
    if (["ArrowDown", "ArrowUp", "ArrowLeft", "ArrowRight"].includes(event.key)) {
      const target = event.target as HTMLElement;
      if (target.tagName === "INPUT" && (event.key === "ArrowLeft" || event.key === "ArrowRight")) return;
      const list = focusables(panel.current);
      const at = list.indexOf(target);
      if (list.length === 0) return;
      event.preventDefault();
      const forward = event.key === "ArrowDown" || event.key === "ArrowRight";
      list[(at + (forward ? 1 : -1) + list.length) % list.length]!.focus();
    }
  };

  const hidden = floating.middlewareData.hide?.referenceHidden;
  return (
    <div
      ref={(el) => {
        panel.current = el;
        refs.setFloating(el);
      }}
      role="menu"
      aria-label={t("menu.label")}
      data-item-menu={item.id}
      className="item-menu bg-base-100 rounded-box z-50 w-64 overflow-auto border p-2 shadow-lg"
      style={{
        ...floating.floatingStyles,
        ...(maxHeight !== null ? { maxHeight } : {}),
        visibility: hidden ? "hidden" : "visible",
      }}
      onKeyDown={onKeyDown}
      onClick={(event) => event.stopPropagation()}
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
      }}
      onPointerDown={(event) => event.stopPropagation()}
    >
      <div className="grid grid-cols-2 gap-1">
        {model.entries.map(({ action, disabled }) => (
          <MenuCell key={action} wide={action === "edit" && !!props.onEditInFocusedEditor}>
            <button
              ref={action === "translate" || action === "moveToCollection" ? (el) => void (pickerButtons.current[action] = el) : undefined}
              type="button"
              role="menuitem"
              data-menu-item=""
              data-action={action}
              className="btn btn-ghost btn-sm justify-start"
              disabled={disabled}
              aria-disabled={disabled || undefined}
              aria-describedby={disabled ? `ai-consent-${item.id}` : undefined}
              aria-haspopup={action === "translate" || action === "moveToCollection" ? "true" : undefined}
              aria-expanded={action === "translate" || action === "moveToCollection" ? picker === action : undefined}
              onClick={() => choose(action)}
            >
              {labelOf(action, props, ui, t)}
            </button>
            {action === "edit" && props.onEditInFocusedEditor ? (
              <button
                type="button"
                role="menuitem"
                data-menu-item=""
                data-action="editInFocusedEditor"
                className="btn btn-ghost btn-sm justify-start"
                onClick={() => {
                  close({ returnFocus: true });
                  props.onEditInFocusedEditor!();
                }}
              >
                {t("menu.editInFocusedEditor")}
              </button>
            ) : null}
          </MenuCell>
        ))}
      </div>
      {picker === "translate" ? (
        <LanguagePicker
          locale={props.locale ?? "en"}
          onChoose={(lang) => {
            close({ returnFocus: true });
            ai.run("translate", item, { lang: { flag: lang.flag, code: lang.code } });
          }}
        />
      ) : null}
      {picker === "moveToCollection" ? (
        <MovePicker
          choices={props.moveChoices}
          onChoose={(id) => {
            close({ returnFocus: true });
            props.run("moveToCollection", item, id);
          }}
        />
      ) : null}
      {model.offerConsent ? (
        <div className="mt-2 flex flex-col gap-1 text-xs">
          <p id={`ai-consent-${item.id}`}>{t("ai.consentRequired")}</p>
          <button
            type="button"
            role="menuitem"
            data-menu-item=""
            data-action="allowAi"
            className="btn btn-primary btn-xs"
            onClick={() => {
              close();
              ai.requestConsent();
            }}
          >
            {t("ai.allow")}
          </button>
        </div>
      ) : null}
      {model.showTransientNote ? <p className="mt-2 text-xs opacity-70">{t("ai.transient")}</p> : null}
    </div>
  );
}

function MenuCell(props: { wide: boolean; children: React.ReactNode }) {
  return props.wide ? <div className="col-span-2 grid grid-cols-2 gap-1">{props.children}</div> : <>{props.children}</>;
}

export function LanguagePicker(props: { locale: string; onChoose(entry: LanguageEntry): void }) {
  const t = useTranslator(historyCatalog);
  const ui = useTranslator(uikitCatalog);
  const entries = useMemo(() => languageEntries(props.locale), [props.locale]);
  const [query, setQuery] = useState("");
  const shown = filterLanguages(entries, query, props.locale);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  return (
    <div className="mt-2 flex flex-col gap-1" data-picker="translate">
      <input
        ref={input}
        type="search"
        className="input input-sm w-full"
        aria-label={ui("actionMenu.searchLanguage")}
        placeholder={ui("actionMenu.searchLanguage")}
        value={query}
        onChange={(event) => setQuery(event.currentTarget.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter" && shown[0]) {
            event.preventDefault();
            props.onChoose(shown[0]);
          }
        }}
      />
      {shown.length === 0 ? (
        <p className="text-xs opacity-70">{t("menu.noLanguages")}</p>
      ) : (
        <div className="flex max-h-48 flex-col overflow-auto" role="group" aria-label={ui("actionMenu.translate")}>
          {shown.map((entry) => (
            <button
              key={entry.code}
              type="button"
              role="menuitem"
              data-menu-item=""
              data-language={entry.code}
              className="btn btn-ghost btn-xs justify-start"
              onClick={() => props.onChoose(entry)}
            >
              <span aria-hidden>{entry.flag}</span> {entry.name}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

export function MovePicker(props: { choices: readonly MoveChoice[]; onChoose(id: string): void }) {
  const ui = useTranslator(uikitCatalog);
  const group = useRef<HTMLDivElement>(null);
  useEffect(() => {
    group.current?.querySelector<HTMLElement>("button:not([disabled])")?.focus();
  }, []);
  return (
    <div ref={group} className="mt-2 flex flex-col" role="group" aria-label={ui("actionMenu.moveToCollection")} data-picker="moveToCollection">
      {props.choices.map((c) => (
        <button
          key={c.id}
          type="button"
          role="menuitemradio"
          aria-checked={c.current}
          data-menu-item=""
          data-collection={c.id}
          className="btn btn-ghost btn-xs justify-start"
          disabled={c.current}
          onClick={() => props.onChoose(c.id)}
        >
          {c.name}
          {c.current ? <Check size={12} aria-hidden /> : null}
        </button>
      ))}
    </div>
  );
}
