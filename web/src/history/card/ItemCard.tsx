// One copy in the history feed.
import { memo } from "react";
import { historyCatalog } from "../../i18n/history";
import { useTranslator } from "../../i18n/react";
import { dateLabel } from "../../model";
import { cardLabel, displayText } from "./labels";
import type { ItemCardProps } from "./types";

function ItemCardView(props: ItemCardProps) {
  const t = useTranslator(historyCatalog);
  const { item } = props;
  const locale = props.locale ?? "en";
  const date = dateLabel(item.createdAt ?? null, locale, props.now === undefined ? {} : { now: props.now });
  const activation = props.selectionMode || !props.onSelect ? null : props.activationMode;
  return (
    <article
      className="item-card"
      tabIndex={0}
      data-item-id={item.id}
      aria-posinset={props.position}
      aria-setsize={props.setSize}
      aria-label={cardLabel(item, date, activation, t)}
    >
      <div className="item-card-content">{displayText(item)}</div>
    </article>
  );
}

export const ItemCard = memo(ItemCardView);
