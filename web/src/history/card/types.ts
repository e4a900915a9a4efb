// What the history list hands each card. The card owns its own view state
// (menu open, inline editing, image URLs); everything about the list, the
// selection and the rights comes in through these props.
import type { DragEvent, ReactNode } from "react";
import type { Item } from "../../model";

/** How picking a card places the copy: pasted, copied, or not at all (the host cannot). */
export type ActivationMode = "paste" | "copy" | null;

/** A badge that toggles a filter. Without one a badge is a labelled image. */
export interface BadgeAction {
  onActivate(): void;
  isActive: boolean;
  /** The accessible name of the toggle; the badge's own label when absent. */
  label?: string;
  tooltipLabel?: string;
  disabled?: boolean;
}

/** Where the menu opens: at the pointer of a right-click, or at the menu button. */
export type MenuAnchor = { kind: "pointer"; x: number; y: number } | { kind: "element"; element: HTMLElement };

export interface CardMenuRenderProps {
  item: Item;
  anchor: MenuAnchor;
  /** Closes the menu; with `returnFocus` focus goes back to what opened it. */
  close(options?: { returnFocus?: boolean }): void;
  /** Switches the card to its inline editor. */
  startEditing(): void;
}

export interface ProvenanceSourceProps {
  item: Item;
  sourceItemId: string;
  /** The source button's accessible name ("Source of … item, …"). */
  label: string;
}

export interface ItemCardProps {
  item: Item;
  /** Shown before the store has answered; it cannot be activated, edited or dragged yet. */
  pending?: boolean;
  /** 1-based place in the list, for `aria-posinset`. */
  position: number;
  /** The list length, or −1 while more pages can load. */
  setSize: number;

  checked: boolean;
  /** Some copy is checked: clicks toggle instead of picking. */
  selectionMode: boolean;
  onCheckedChange(checked: boolean): void;

  activationMode: ActivationMode;
  /** Picks the copy (Enter, Space or a click on the preview). */
  onSelect?(item: Item): void;
  /** Present only when the copy may be deleted. */
  onDelete?(item: Item): void | Promise<void>;
  /** Present only when the copy may be edited; rejects with the failure to show. */
  onEdit?(item: Item, text: string): Promise<void>;

  /** The copy has at least one action, so its menu may open. */
  canOpenMenu?: boolean;
  /** The menu's contents; the copy actions fill it. */
  renderMenu?(props: CardMenuRenderProps): ReactNode;
  /** Told when the menu opens or closes (one menu per window). */
  onMenuOpenChange?(open: boolean): void;

  /** Filter toggles of the type badge, the source badge and the website badges (by node id or name). */
  typeBadge?: BadgeAction;
  sourceBadge?: BadgeAction;
  websiteBadge?(name: string): BadgeAction | undefined;

  /** The source button of a derived copy; plain text "Source" until it is given. */
  renderSourceButton?(props: ProvenanceSourceProps): ReactNode;
  /** The AI status line. */
  statusText?: string;
  /** Extra warning beside the formats one. */
  warning?: string;
  /** The tags footer. */
  renderFooter?(item: Item): ReactNode;

  /** Pointer down outside interactive parts: warm a drag. */
  onDragPrepare?(item: Item): void;
  /** A card drag begins; without it the card starts no drag. */
  onDragStart?(item: Item, event: DragEvent<HTMLElement>): void;

  /** Whether link copies show a preview card; the "link_previews" setting when absent. */
  linkPreviews?: boolean;
  /** Locale and clock of the date label; the page's when absent. */
  locale?: string;
  now?: number;
}
