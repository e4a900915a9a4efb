// A bare row until the item card lands: its text, a checkbox and Delete.
import type { Item } from "../model";

export interface RowProps {
  item: Item;
  index: number;
  setSize: number;
  checked: boolean;
  selectionActive: boolean;
  canDelete: boolean;
  onCheck(checked: boolean): void;
  onActivate(): void;
  onDelete(): void;
}

const textOf = (item: Item) =>
  item.text ?? item.richContent?.items.map((i) => i.text ?? "").join("\n\n") ?? item.files?.map((f) => f.name).join(", ") ?? "";

export function RowPlaceholder(props: RowProps) {
  const { item } = props;
  const text = textOf(item);
  return (
    <article
      tabIndex={0}
      aria-posinset={props.index + 1}
      aria-setsize={props.setSize}
      aria-label={text.replace(/\s+/g, " ").trim().slice(0, 60) || "Copy"}
      data-item-id={item.id}
      className="card card-border bg-base-100 my-1 p-2 text-sm"
      onKeyDown={(event) => {
        // A held key repeats keydown; a card is picked once per press.
        if (event.key !== "Enter" || event.repeat || event.target !== event.currentTarget) return;
        event.preventDefault();
        props.onActivate();
      }}
      onClick={(event) => {
        if ((event.target as HTMLElement).closest("button, input")) return;
        props.onActivate();
      }}
    >
      <div className="flex items-start gap-2">
        <input
          type="checkbox"
          className="checkbox checkbox-xs"
          aria-label="Select"
          checked={props.checked}
          onChange={(e) => props.onCheck(e.currentTarget.checked)}
        />
        <p className="line-clamp-3 flex-1 whitespace-pre-wrap break-words">{text}</p>
        {props.canDelete && (
          <button type="button" className="btn btn-ghost btn-xs" aria-label="Delete" onClick={props.onDelete}>
            ×
          </button>
        )}
      </div>
    </article>
  );
}
