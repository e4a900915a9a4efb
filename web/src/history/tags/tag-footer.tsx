// The tags of one card: filter toggles, remove buttons and the add button.
import { useAtomValue, useSetAtom } from "jotai";
import { Plus, X } from "lucide-react";
import type { SyntheticEvent } from "react";
import { tagsCatalog } from "../../i18n/tags";
import { useTranslator } from "../../i18n/react";
import type { Item } from "../../model";
import { canAddTag, cardTags } from "./rules";
import { newTagDialogOpenAtom, newTagTargetAtom, taggingItemIdsAtom } from "./state";
import { useItemTags } from "./use-item-tags";

export interface TagFooterProps {
  item: Item;
  readOnly: boolean;
  /** Tags the filter holds now. */
  activeTags: readonly string[];
  onToggleTag(tag: string): void;
  /** Drops the tag from the loaded copy before the store is asked. */
  patchItem(id: string, update: Partial<Item>): void;
  /** Refetches the list whatever the detach's outcome. */
  refetch(): Promise<unknown>;
}

const stop = (event: SyntheticEvent) => event.stopPropagation();

export function TagPlaceholders() {
  return (
    <div className="flex w-full flex-col gap-1" aria-busy="true" data-tags-loading="">
      <div className="flex gap-1">
        <div className="skeleton h-4 w-12" />
        <div className="skeleton h-4 w-16" />
      </div>
      <div className="flex gap-1">
        <div className="skeleton h-4 w-10" />
        <div className="skeleton h-4 w-14" />
        <div className="skeleton h-4 w-8" />
      </div>
    </div>
  );
}

export function TagFooter(props: TagFooterProps) {
  const t = useTranslator(tagsCatalog);
  const { item } = props;
  const tagging = useAtomValue(taggingItemIdsAtom).includes(item.id);
  const setOpen = useSetAtom(newTagDialogOpenAtom);
  const setTarget = useSetAtom(newTagTargetAtom);
  const tags = useItemTags({ fetchList: false });
  if (tagging) return <TagPlaceholders />;
  const names = cardTags(item);

  const remove = (name: string) => {
    const rest = (Array.isArray(item.itemsToTags) ? (item.itemsToTags as { tagName?: unknown }[]) : []).filter((x) => x?.tagName !== name);
    props.patchItem(item.id, { itemsToTags: rest });
    tags
      .deleteTag({ itemId: item.id, tagName: name })
      .catch((error: unknown) => console.error("Could not remove the tag:", error))
      .finally(() => void props.refetch().catch(() => undefined));
  };

  return (
    // Without tags the add button sits in the card's corner instead of taking a row.
    <div
      className={names.length > 0 ? "flex flex-wrap items-center gap-1" : "absolute right-1 bottom-1 z-10"}
      data-tag-footer=""
      onClick={stop}
      onKeyDown={stop}
    >
      {names.map((name, i) => {
        const active = props.activeTags.includes(name);
        return (
          <span key={`${i}:${name}`} className={`badge badge-sm gap-0.5 ${active ? "badge-primary" : "badge-ghost"}`} data-tag={name}>
            <button
              type="button"
              className="cursor-pointer"
              aria-pressed={active}
              aria-label={t("itemTags.filter", { tag: name })}
              onClick={() => props.onToggleTag(name)}
            >
              {name}
            </button>
            {!props.readOnly && (
              <button type="button" className="cursor-pointer opacity-70" aria-label={t("itemTags.remove", { tag: name })} onClick={() => remove(name)}>
                <X size={10} aria-hidden />
              </button>
            )}
          </span>
        );
      })}
      {canAddTag(item.id, props.readOnly, tagging) && (
        <button
          type="button"
          className="btn btn-ghost btn-xs btn-square"
          aria-label={t("itemTags.add")}
          onClick={() => {
            setTarget(item.id);
            setOpen(true);
          }}
        >
          <Plus size={12} aria-hidden />
        </button>
      )}
    </div>
  );
}
