// Typewriter focus: the caret's line is kept in the vertical middle of the
// view, and in visual mode the block holding the caret is marked
// `is-typewriter-active` through a ProseMirror node decoration.
import { Extension } from "@tiptap/core";
import { Plugin, PluginKey, type EditorState } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";

export const TYPEWRITER_ACTIVE = "is-typewriter-active";

export interface TypewriterSwitch {
  on: boolean;
}

const key = new PluginKey("typewriter");

/** The nearest scrolling ancestor of `element`, else the document's scroller. */
function scroller(element: Element): Element {
  for (let e: Element | null = element.parentElement; e; e = e.parentElement) {
    const overflow = getComputedStyle(e).overflowY;
    if ((overflow === "auto" || overflow === "scroll") && e.scrollHeight > e.clientHeight) return e;
  }
  return document.scrollingElement ?? document.documentElement;
}

/** Scrolls `from`'s scroller so that the caret rectangle sits in its vertical middle. */
export function centerCaret(from: Element, caret: { top: number; bottom: number } | null): void {
  if (!caret) return;
  const box = scroller(from);
  const view = box === document.scrollingElement ? { top: 0, height: window.innerHeight } : box.getBoundingClientRect();
  const offset = (caret.top + caret.bottom) / 2 - (view.top + view.height / 2);
  if (Math.abs(offset) < 1) return;
  const reduced = window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
  box.scrollTo({ top: box.scrollTop + offset, behavior: reduced ? "auto" : "smooth" });
}

/** The decoration marking the innermost text block that holds the caret. */
export function activeBlock(state: EditorState): DecorationSet {
  const $head = state.selection.$head;
  for (let depth = $head.depth; depth > 0; depth--)
    if ($head.node(depth).isTextblock)
      return DecorationSet.create(state.doc, [Decoration.node($head.before(depth), $head.after(depth), { class: TYPEWRITER_ACTIVE })]);
  return DecorationSet.empty;
}

export function typewriterExtension(toggle: TypewriterSwitch) {
  return Extension.create({
    name: "typewriter",
    addProseMirrorPlugins() {
      return [
        new Plugin({
          key,
          props: {
            decorations: (state) => (toggle.on ? activeBlock(state) : null),
          },
          view: () => ({
            update(view, previous) {
              if (!toggle.on || !view.hasFocus()) return;
              if (previous.selection.eq(view.state.selection) && previous.doc.eq(view.state.doc)) return;
              // After the editor's own scroll of the selection into view, which follows this update.
              requestAnimationFrame(() => {
                if (!view.isDestroyed) centerCaret(view.dom, view.coordsAtPos(view.state.selection.head));
              });
            },
          }),
        }),
      ];
    },
  });
}
