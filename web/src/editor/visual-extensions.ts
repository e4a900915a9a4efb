// The visual engine's extension set: TipTap's starter kit, task lists and
// tables, with Markdown rules mended where the stock ones would write back a
// different tree (loose lists, named character references), and images as
// inline placeholders that never load anything.
import { Extension, Node, type Extensions, type JSONContent } from "@tiptap/core";
import Link from "@tiptap/extension-link";
import { BulletList, ListItem, OrderedList, TaskItem, TaskList } from "@tiptap/extension-list";
import { Table, TableCell, TableHeader, TableRow } from "@tiptap/extension-table";
import { Markdown } from "@tiptap/markdown";
import StarterKit from "@tiptap/starter-kit";
import { decodeNamedCharacterReference } from "decode-named-character-reference";
import { linkDestination } from "./markdown-commands";
import { parseMarkdown } from "./markdown-tree";

export interface VisualExtensionOptions {
  /** The placeholder text of an image ("Image: {alt}" or "Image"). */
  imageLabel(alt: string): string;
}

// A list written with blank lines between its items ("spread") keeps that
// form: Markdown readers tell the two apart, so writing a spread list tight
// would change the document. Whether a list is spread is read the way the
// visual-mode rule reads it, from the list's own source.
const spreadAttribute = {
  spread: {
    default: false,
    parseHTML: (element: HTMLElement) => element.hasAttribute("data-spread"),
    renderHTML: (attributes: Record<string, unknown>) => (attributes.spread ? { "data-spread": "" } : {}),
  },
};

type Rendered = { content?: JSONContent[]; attrs?: Record<string, unknown> };
type RenderHelpers = { renderChildren(nodes: JSONContent[], separator?: string): string };

function listIsSpread(raw: string | undefined): boolean {
  if (!raw || !/\n[^\S\n]*\n/.test(raw.trimEnd())) return false;
  const first = parseMarkdown(raw).children[0];
  return first?.type === "list" && first.spread === true;
}

function withSpread<T extends Rendered>(parsed: T | T[] | null | undefined, token: { raw?: string }): T | T[] | null | undefined {
  if (!parsed || !listIsSpread(token.raw)) return parsed;
  const mark = (n: T) => (n.attrs = { ...n.attrs, spread: true });
  if (Array.isArray(parsed)) parsed.forEach(mark);
  else mark(parsed);
  return parsed;
}

const renderList = (node: Rendered, h: RenderHelpers) =>
  node.content ? h.renderChildren(node.content, node.attrs?.spread ? "\n\n" : "\n") : "";

// A bullet list also keeps its marker: two lists one after the other differ
// only by their markers ("-" then "*"), and the same marker would join them.
const SpreadBulletList = BulletList.extend({
  addAttributes() {
    return {
      ...this.parent?.(),
      ...spreadAttribute,
      bullet: {
        default: "-",
        parseHTML: (element: HTMLElement) => element.getAttribute("data-bullet") ?? "-",
        renderHTML: (attributes: Record<string, unknown>) => (attributes.bullet !== "-" ? { "data-bullet": attributes.bullet } : {}),
      },
    };
  },
  parseMarkdown(token, helpers) {
    const parsed = withSpread(this.parent!(token, helpers) as Rendered, token);
    const bullet = /^\s*([*+])/.exec(String(token.raw ?? ""))?.[1];
    if (bullet && parsed && !Array.isArray(parsed)) parsed.attrs = { ...parsed.attrs, bullet };
    return parsed as never;
  },
  renderMarkdown: (node, h) => renderList(node as Rendered, h as RenderHelpers),
});

const BulletListItem = ListItem.extend({
  renderMarkdown(node, h, ctx) {
    const out = this.parent!(node, h, ctx) as string;
    const meta = (ctx as { meta?: { parentAttrs?: Record<string, unknown> } } | undefined)?.meta;
    const bullet = ctx?.parentType === "bulletList" ? meta?.parentAttrs?.bullet : undefined;
    return typeof bullet === "string" && bullet !== "-" && out.startsWith("- ") ? bullet + out.slice(1) : out;
  },
});

const SpreadOrderedList = OrderedList.extend({
  addAttributes() {
    return { ...this.parent?.(), ...spreadAttribute };
  },
  parseMarkdown(token, helpers) {
    return withSpread(this.parent!(token, helpers) as Rendered, token) as never;
  },
  renderMarkdown: (node, h) => renderList(node as Rendered, h as RenderHelpers),
});

const SpreadTaskList = TaskList.extend({
  addAttributes() {
    return { ...this.parent?.(), ...spreadAttribute };
  },
  parseMarkdown(token, helpers) {
    return withSpread(this.parent!(token, helpers) as Rendered, token) as never;
  },
  renderMarkdown: (node, h) => renderList(node as Rendered, h as RenderHelpers),
});

// A link address with white space, parentheses or angle brackets is written
// in angle brackets; the stock rule writes it bare, which ends the link early.
const SafeLink = Link.extend({
  renderMarkdown(node, h) {
    const attrs = node.attrs ?? {};
    const title = String(attrs.title ?? "").replace(/["\\]/g, "\\$&");
    const text = (h as unknown as { renderChildren(n: unknown): string }).renderChildren(node);
    const target = linkDestination(String(attrs.href ?? ""));
    return title ? `[${text}](${target} "${title}")` : `[${text}](${target})`;
  },
});

// The stock text rule decodes only &amp;, &lt;, &gt;, &quot; and numeric
// references; every other named reference (&copy;) would stay as its letters
// and be written back escaped. This inline rule reads each named reference
// as the character it stands for.
const NamedReferences = Extension.create({
  name: "namedCharacterReference",
  markdownTokenName: "namedCharacterReference",
  markdownTokenizer: {
    name: "namedCharacterReference",
    level: "inline",
    start: (src: string) => src.indexOf("&"),
    tokenize(src: string) {
      const match = /^&([A-Za-z][A-Za-z0-9]{1,31});/.exec(src);
      if (!match) return undefined;
      const decoded = decodeNamedCharacterReference(match[1]!);
      if (decoded === false) return undefined;
      return { type: "namedCharacterReference", raw: match[0], text: decoded };
    },
  },
  parseMarkdown: (token, helpers) => helpers.createTextNode(String(token.text ?? "")),
});

const escapeLabel = (text: string) => text.replace(/[\\[\]]/g, "\\$&");

/**
 * An image as an inline placeholder: it keeps the address, alt text and title
 * for writing back, and shows only its label. No <img> is ever made, so
 * nothing is fetched.
 */
export const ImagePlaceholder = Node.create<VisualExtensionOptions>({
  name: "image",
  inline: true,
  group: "inline",
  atom: true,
  selectable: true,
  draggable: true,
  addOptions() {
    return { imageLabel: (alt: string) => (alt ? `Image: ${alt}` : "Image") };
  },
  addAttributes() {
    return {
      src: { default: "" },
      alt: { default: "" },
      title: { default: null },
    };
  },
  parseHTML() {
    return [
      {
        tag: "span[data-image-src]",
        getAttrs: (element) => ({
          src: element.getAttribute("data-image-src") ?? "",
          alt: element.getAttribute("data-image-alt") ?? "",
          title: element.getAttribute("data-image-title"),
        }),
      },
    ];
  },
  renderHTML({ node }) {
    const alt = String(node.attrs.alt ?? "");
    return [
      "span",
      {
        class: "focused-editor-image",
        "data-image-src": String(node.attrs.src ?? ""),
        "data-image-alt": alt,
        ...(node.attrs.title ? { "data-image-title": String(node.attrs.title) } : {}),
        contenteditable: "false",
      },
      this.options.imageLabel(alt),
    ];
  },
  renderText({ node }) {
    return String(node.attrs.alt ?? "");
  },
  markdownTokenName: "image",
  parseMarkdown: (token, helpers) =>
    helpers.createNode("image", { src: token.href ?? "", alt: token.text ?? "", title: token.title ?? null }),
  renderMarkdown(node) {
    const attrs = node.attrs ?? {};
    const title = attrs.title ? ` "${String(attrs.title).replace(/["\\]/g, "\\$&")}"` : "";
    return `![${escapeLabel(String(attrs.alt ?? ""))}](${linkDestination(String(attrs.src ?? ""))}${title})`;
  },
});

export function visualExtensions(options: Partial<VisualExtensionOptions> = {}): Extensions {
  return [
    StarterKit.configure({
      link: false,
      trailingNode: false,
      bulletList: false,
      orderedList: false,
      listItem: false,
    }),
    SafeLink.configure({ openOnClick: false, autolink: false }),
    BulletListItem,
    SpreadBulletList,
    SpreadOrderedList,
    SpreadTaskList,
    TaskItem.configure({ nested: true }),
    Table.configure({ resizable: false }),
    TableRow,
    TableHeader,
    TableCell,
    options.imageLabel ? ImagePlaceholder.configure({ imageLabel: options.imageLabel }) : ImagePlaceholder,
    NamedReferences,
    Markdown,
  ];
}
