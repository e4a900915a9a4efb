// The card-facing side of the copy actions: whether a card's menu opens, the
// menu itself, and what a card drag carries.
import { useCallback, useMemo, type DragEvent, type ReactNode } from "react";
import { historyCatalog } from "../../i18n/history";
import { useTranslator } from "../../i18n/react";
import { EditorRequestError, open as openFocusedEditor } from "../../focused-editor/requests";
import { messageOf } from "../../desktop/errors";
import type { Capabilities } from "../../desktop/capabilities";
import { DEFAULT_COLLECTION_ID, type Collection, type Item } from "../../model";
import { notices as defaultNotices, type Notices } from "../../ui/notices";
import { COLLECTION_MOVE_TYPE } from "../drop-target";
import { canMove, canMutate, collectionOf, writableCollections, type Rights } from "../list";
import type { CardMenuRenderProps } from "../card/types";
import { ActionMenu, type MoveChoice } from "./ActionMenu";
import { useAiActions } from "./ai-seam";
import type { CopyActions } from "./copy-actions";
import { accessFactsOf, itemFactsOf } from "./facts";
import { itemActions, type ItemAction } from "./table";
import { webDragData } from "./copy-actions";

export interface ItemMenuOptions {
  hostKind: string;
  capabilities: Capabilities;
  copy: CopyActions;
  rights: Rights;
  collectionsSupported: boolean;
  onDelete(item: Item): void;
  /** The window can open the focused editor. */
  focusedEditor: boolean;
  notices?: Notices;
}

export interface ItemMenu {
  actionsOf(item: Item): ItemAction[];
  renderMenu(props: CardMenuRenderProps): ReactNode;
  onDragPrepare(item: Item): void;
  onDragStart(item: Item, event: DragEvent<HTMLElement>): void;
}

export function moveChoicesOf(item: Item, collections: readonly Collection[], inbox: string): MoveChoice[] {
  const current = collectionOf(item);
  return [
    { id: DEFAULT_COLLECTION_ID, name: inbox, current: current === DEFAULT_COLLECTION_ID },
    ...collections.map((c) => ({ id: c.id, name: c.name, current: c.id === current })),
  ];
}

export function useItemMenu(options: ItemMenuOptions): ItemMenu {
  const t = useTranslator(historyCatalog);
  const ai = useAiActions();
  const { copy, rights, capabilities, collectionsSupported, onDelete, focusedEditor, hostKind } = options;
  const notices = options.notices ?? defaultNotices;
  const account = useMemo(() => ({ signedIn: false, deviceItemAi: ai.deviceItemAi }), [ai.deviceItemAi]);

  const actionsOf = useCallback(
    (item: Item) =>
      itemActions({
        capabilities,
        item: itemFactsOf(item, rights, collectionsSupported),
        access: accessFactsOf(item, rights),
        account,
      }),
    [capabilities, rights, collectionsSupported, account],
  );

  const editInFocusedEditor = useCallback(
    async (item: Item) => {
      try {
        await openFocusedEditor({ kind: "edit", itemId: item.id });
      } catch (error) {
        const busy = error instanceof EditorRequestError && error.code === "conflict";
        notices.error(busy ? t("manual.focusedEditorBusy") : t("manual.focusedEditorFailed"));
        console.error("Could not open the focused editor:", messageOf(error));
      }
    },
    [notices, t],
  );

  const renderMenu = useCallback(
    (props: CardMenuRenderProps) => {
      const { item } = props;
      const writable = writableCollections(rights);
      const canEditThere = focusedEditor && typeof item.text === "string" && canMutate(item, rights);
      return (
        <ActionMenu
          {...props}
          actions={actionsOf(item)}
          canPaste={capabilities.paste}
          downloads={hostKind === "web" || hostKind === "extension"}
          moveChoices={moveChoicesOf(item, writable, t("collections.default"))}
          {...(canEditThere ? { onEditInFocusedEditor: () => void editInFocusedEditor(item) } : {})}
          run={(action, it, collectionId) => {
            switch (action) {
              case "copy":
                return void copy.copyAgain(it);
              case "copyOriginal":
                return void copy.copyOriginal(it);
              case "save":
                return void copy.save(it);
              case "moveToCollection":
                return void copy.moveToCollection(it, collectionId!);
              case "delete":
                return onDelete(it);
            }
          }}
        />
      );
    },
    [actionsOf, capabilities.paste, hostKind, rights, focusedEditor, editInFocusedEditor, copy, onDelete, t],
  );

  const onDragPrepare = useCallback((item: Item) => void copy.prepareDrag(item), [copy]);

  const onDragStart = useCallback(
    (item: Item, event: DragEvent<HTMLElement>) => {
      if (copy.hasFilesToDrag(item)) {
        // The native drag takes over; the web one would carry nothing useful.
        event.preventDefault();
        void copy.dragFiles(item);
        return;
      }
      const text = typeof item.text === "string" ? item.text : "";
      if (copy.canNativeTextDrag && text.length > 0) {
        event.preventDefault();
        void copy.dragText(item);
        return;
      }
      const data = event.dataTransfer;
      for (const [type, value] of webDragData(item)) data.setData(type, value);
      if (canMove(item, rights)) data.setData(COLLECTION_MOVE_TYPE, JSON.stringify({ itemIds: [item.id] }));
      data.effectAllowed = canMove(item, rights) ? "copyMove" : "copy";
      data.dropEffect = "copy";
    },
    [copy, rights],
  );

  return { actionsOf, renderMenu, onDragPrepare, onDragStart };
}
