// The card badges' filter toggles.
import { ITEM_TYPES, sourceKey, type Item, type ItemType, type SourceApp } from "../../model";
import type { HistoryTranslate } from "../../i18n/history";
import type { BadgeAction } from "../card/types";
import type { ItemFilterControls } from "../use-item-filter";
import { TYPE_FILTER_KEYS, VALUE_CAP } from "./use-history-filters";

export function typeBadgeAction(item: Item, controls: ItemFilterControls, t: HistoryTranslate): BadgeAction | undefined {
  const type = item.contentType;
  if (typeof type !== "string" || !(ITEM_TYPES as readonly string[]).includes(type)) return undefined;
  const typeKey = TYPE_FILTER_KEYS[type as ItemType];
  const active = !!controls.filter.types?.includes(type);
  return {
    isActive: active,
    label: t("filters.badge.type", { type: t(typeKey) }),
    onActivate: () => (active ? controls.remove({ dimension: "types", value: type }) : controls.addType(type)),
  };
}

export function sourceBadgeAction(item: Item, controls: ItemFilterControls, t: HistoryTranslate): BadgeAction | undefined {
  const app = item.sourceApp as SourceApp | null | undefined;
  if (!app || typeof app.id !== "string" || !app.id) return undefined;
  const source = { kind: "app", id: app.id } as const;
  const sources = controls.filter.sources ?? [];
  const active = sources.some((s) => sourceKey(s) === sourceKey(source));
  const capped = !active && sources.length >= VALUE_CAP;
  return {
    isActive: active,
    label: t("filters.badge.source", { source: app.name || app.id }),
    ...(capped ? { disabled: true, tooltipLabel: t("filters.badge.sourceLimitReached") } : {}),
    onActivate: () => {
      if (active) controls.remove({ dimension: "sources", value: source });
      else if (!capped) controls.addSource(source);
    },
  };
}
