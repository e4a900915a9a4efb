// The two editing surfaces behind one contract: the visual one (TipTap,
// reading and writing Markdown) and the source one (CodeMirror).
import { redo, undo } from "@codemirror/commands";
import { markdown, markdownLanguage } from "@codemirror/lang-markdown";
import { EditorSelection } from "@codemirror/state";
import { Editor } from "@tiptap/core";
import { EditorView, basicSetup } from "codemirror";
import { codeBlock, insertLink, insertTable, toggleLinePrefix, wrapSelection, type SourceState } from "./markdown-commands";
import { currentVisualText } from "./markdown-tree";
import { centerCaret, typewriterExtension, type TypewriterSwitch } from "./typewriter";
import { visualExtensions } from "./visual-extensions";

export type SurfaceCommand =
  | "heading"
  | "bold"
  | "italic"
  | "strike"
  | "link"
  | "quote"
  | "bulletList"
  | "orderedList"
  | "taskList"
  | "code"
  | "codeBlock"
  | "table"
  | "undo"
  | "redo"
  | "addRow"
  | "removeRow"
  | "addColumn"
  | "removeColumn"
  | "deleteTable";

/** The commands offered only while the caret is in a table (visual mode). */
export const TABLE_COMMANDS: readonly SurfaceCommand[] = ["addRow", "removeRow", "addColumn", "removeColumn", "deleteTable"];

export interface Surface {
  /** The text to save, or null when the change cannot be written as Markdown faithfully. */
  currentText(): string | null;
  changedFrom(base: string): boolean;
  plainText(): string;
  focus(): void;
  composing(): boolean;
  selectAll(): void;
  run(command: SurfaceCommand, argument?: string | null): void;
  /** Typewriter focus on or off. */
  setTypewriter(on: boolean): void;
  /** Which commands are active at the caret (visual mode only); "table" while the caret is in a table. */
  active(command: SurfaceCommand): boolean;
  destroy(): void;
}

export interface SurfaceOptions {
  text: string;
  spellcheck: boolean;
  typewriter?: boolean;
  /** The label of an image placeholder, from its alt text. */
  imageLabel?(alt: string): string;
  onChange(): void;
  onSelection?(): void;
}

/** Loads `text` into a detached visual engine and gives back the Markdown it writes. */
export function visualRoundTrip(text: string): string {
  const editor = new Editor({ extensions: visualExtensions(), content: text, contentType: "markdown" });
  try {
    return editor.getMarkdown();
  } finally {
    editor.destroy();
  }
}

export interface VisualSurface extends Surface {
  /** The engine itself, for tests that edit the document directly. */
  readonly engine: Editor;
}

export function createVisualSurface(parent: HTMLElement, options: SurfaceOptions): VisualSurface {
  let changed = false;
  let composing = false;
  let initial: import("@tiptap/pm/model").Node | null = null;
  const typewriter: TypewriterSwitch = { on: options.typewriter ?? false };
  const editor = new Editor({
    element: parent,
    extensions: [
      ...visualExtensions(options.imageLabel ? { imageLabel: options.imageLabel } : {}),
      typewriterExtension(typewriter),
    ],
    content: options.text,
    contentType: "markdown",
    editorProps: {
      attributes: { spellcheck: String(options.spellcheck), "aria-multiline": "true", role: "textbox" },
      // Pasted HTML goes in as its plain text.
      handlePaste(view, event) {
        const html = event.clipboardData?.getData("text/html");
        if (!html) return false;
        const plain = event.clipboardData?.getData("text/plain") ?? "";
        view.dispatch(view.state.tr.insertText(plain));
        return true;
      },
      handleDOMEvents: {
        compositionstart: () => ((composing = true), false),
        compositionend: () => ((composing = false), false),
      },
    },
    onUpdate({ editor: e }) {
      // Unchanged while the document equals the one the text opened as.
      changed = initial !== null && !e.state.doc.eq(initial);
      options.onChange();
    },
    onSelectionUpdate() {
      options.onSelection?.();
    },
  });
  initial = editor.state.doc;
  const chain = () => editor.chain().focus();
  return {
    engine: editor,
    currentText: () => currentVisualText(options.text, changed, editor.getMarkdown(), visualRoundTrip),
    changedFrom(base) {
      const text = this.currentText();
      return text === null || text !== base;
    },
    plainText: () => editor.getText(),
    focus: () => editor.commands.focus(),
    composing: () => composing || editor.view.composing,
    selectAll: () => editor.commands.selectAll(),
    setTypewriter(on) {
      typewriter.on = on;
      // An empty transaction redraws the decorations.
      editor.view.dispatch(editor.state.tr);
      if (on) centerCaret(editor.view.dom, editor.view.coordsAtPos(editor.state.selection.head));
    },
    run(command, argument) {
      switch (command) {
        case "heading":
          return void chain().toggleHeading({ level: 2 }).run();
        case "bold":
          return void chain().toggleBold().run();
        case "italic":
          return void chain().toggleItalic().run();
        case "strike":
          return void chain().toggleStrike().run();
        case "code":
          return void chain().toggleCode().run();
        case "quote":
          return void chain().toggleBlockquote().run();
        case "bulletList":
          return void chain().toggleBulletList().run();
        case "orderedList":
          return void chain().toggleOrderedList().run();
        case "codeBlock":
          return void chain().toggleCodeBlock().run();
        case "taskList":
          return void chain().toggleTaskList().run();
        case "table":
          return void chain().insertTable({ rows: 2, cols: 2, withHeaderRow: true }).run();
        case "addRow":
          return void chain().addRowAfter().run();
        case "removeRow":
          return void chain().deleteRow().run();
        case "addColumn":
          return void chain().addColumnAfter().run();
        case "removeColumn":
          return void chain().deleteColumn().run();
        case "deleteTable":
          return void chain().deleteTable().run();
        case "undo":
          return void chain().undo().run();
        case "redo":
          return void chain().redo().run();
        case "link": {
          if (!argument) return void chain().extendMarkRange("link").unsetLink().run();
          if (editor.state.selection.empty && !editor.isActive("link"))
            return void chain()
              .insertContent({ type: "text", text: argument, marks: [{ type: "link", attrs: { href: argument } }] })
              .run();
          return void chain().extendMarkRange("link").setLink({ href: argument }).run();
        }
      }
    },
    active(command) {
      const names: Partial<Record<SurfaceCommand, [string, Record<string, unknown>?]>> = {
        heading: ["heading", { level: 2 }],
        bold: ["bold"],
        italic: ["italic"],
        strike: ["strike"],
        code: ["code"],
        link: ["link"],
        quote: ["blockquote"],
        bulletList: ["bulletList"],
        orderedList: ["orderedList"],
        taskList: ["taskList"],
        codeBlock: ["codeBlock"],
        table: ["table"],
      };
      const name = names[command];
      return name ? editor.isActive(name[0], name[1]) : false;
    },
    destroy: () => editor.destroy(),
  };
}

export function createSourceSurface(parent: HTMLElement, options: SurfaceOptions): Surface {
  let typewriter = options.typewriter ?? false;
  // After the editor's own scroll of the caret into view, which runs in its
  // measure frame, scheduled before this one.
  const center = (v: EditorView) =>
    requestAnimationFrame(() => centerCaret(v.contentDOM, v.coordsAtPos(v.state.selection.main.head)));
  const view = new EditorView({
    parent,
    doc: options.text,
    extensions: [
      basicSetup,
      // GitHub's Markdown, as the visual rule reads it; lists and quotes
      // continue on Enter, markers go on Backspace, HTML tags complete, and a
      // URL pasted over a selection becomes a link.
      markdown({ base: markdownLanguage }),
      EditorView.lineWrapping,
      EditorView.contentAttributes.of({ spellcheck: String(options.spellcheck) }),
      EditorView.updateListener.of((update) => {
        if (update.docChanged) options.onChange();
        else if (update.selectionSet) options.onSelection?.();
        if (typewriter && (update.docChanged || update.selectionSet) && update.view.hasFocus) center(update.view);
      }),
    ],
  });
  const apply = (transform: (state: SourceState) => SourceState) => {
    const { from, to } = view.state.selection.main;
    const state: SourceState = { text: view.state.doc.toString(), from, to };
    const next = transform(state);
    view.dispatch({
      changes: { from: 0, to: view.state.doc.length, insert: next.text },
      selection: EditorSelection.range(next.from, next.to),
    });
    view.focus();
  };
  return {
    currentText: () => view.state.doc.toString(),
    changedFrom: (base) => view.state.doc.toString() !== base,
    plainText: () => view.state.doc.toString(),
    focus: () => view.focus(),
    composing: () => view.composing,
    selectAll: () => view.dispatch({ selection: EditorSelection.single(0, view.state.doc.length) }),
    setTypewriter(on) {
      typewriter = on;
      if (on) center(view);
    },
    run(command, argument) {
      switch (command) {
        case "heading":
        case "quote":
        case "bulletList":
        case "orderedList":
        case "taskList":
          return apply((s) => toggleLinePrefix(s, command));
        case "bold":
        case "italic":
        case "strike":
        case "code":
          return apply((s) => wrapSelection(s, command));
        case "codeBlock":
          return apply(codeBlock);
        case "table":
          return apply(insertTable);
        case "link":
          if (argument) apply((s) => insertLink(s, argument));
          return;
        case "undo":
        case "redo":
          (command === "undo" ? undo : redo)(view);
          return;
      }
    },
    active: () => false,
    destroy: () => view.destroy(),
  };
}
