// Opening the focused editor, and reading the copy it creates.
import { listenNative } from "../desktop/listen";
import { open as openFocusedEditor, type FocusedEditorTarget } from "../focused-editor/requests";
import type { Item } from "../lib/item";

export type { FocusedEditorTarget };

/** The AI enrichment of a new copy; a later issue supplies it. */
export type Enrich = (item: Item, options: { classify: boolean }) => Promise<void>;
export const noEnrichment: Enrich = async () => undefined;

export interface FocusedEditorFlow {
  open(target: FocusedEditorTarget): Promise<void>;
  stop(): void;
}

export function createFocusedEditorFlow(options: {
  currentUserId: () => string | null;
  signInSettled: () => boolean;
  enrich: () => Enrich;
  /** Reads the new copy through the item store. */
  getItem: (itemId: string) => Promise<Item>;
}): FocusedEditorFlow {
  // The user a create was asked for; null means none is remembered.
  let remembered: { userId: string | null } | null = null;
  const stop = listenNative<unknown>("focused_editor_created", (payload) => {
    const itemId = typeof payload === "string" ? payload : (payload as { itemId?: unknown } | null)?.itemId;
    if (typeof itemId !== "string" || !remembered || !options.signInSettled()) return;
    if (remembered.userId !== options.currentUserId()) return;
    remembered = null;
    void (async () => {
      try {
        const item = await options.getItem(itemId);
        await options.enrich()(item, { classify: !item.contentType });
      } catch (error) {
        console.error("Could not enrich the saved item:", error);
      }
    })();
  });
  return {
    async open(target) {
      if (target.kind === "create") remembered = { userId: options.currentUserId() };
      try {
        await openFocusedEditor(target);
      } catch (error) {
        if (target.kind === "create") remembered = null;
        throw error;
      }
    },
    stop,
  };
}
