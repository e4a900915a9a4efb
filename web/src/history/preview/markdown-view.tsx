// Markdown through react-markdown with GitHub tables and lists, loaded on
// first use. Raw HTML is never rendered, links do not navigate, and images
// follow the one rule that the chat's replies use too.
import type { Element } from "hast";
import { type ComponentProps, type MouseEvent } from "react";
import Markdown, { defaultUrlTransform, type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { isAllowedMarkdownImage } from "./markdown-image";

/** Keeps the source of an allowed image; every other address gets the renderer's own sanitising. */
export function markdownUrlTransform(url: string, key: string, node: Readonly<Element>): string {
  if (node.tagName === "img" && key === "src") return isAllowedMarkdownImage(url) ? url : "";
  return defaultUrlTransform(url);
}

const hold = (event: MouseEvent) => event.preventDefault();

function InertLink({ node: _node, ...props }: ComponentProps<"a"> & { node?: Element }) {
  return <a {...props} onClick={hold} onAuxClick={hold} rel="noreferrer" />;
}

function SafeImage({ node: _node, src, alt }: ComponentProps<"img"> & { node?: Element }) {
  if (!isAllowedMarkdownImage(src)) return null;
  return <img src={src} alt={alt ?? ""} draggable={false} />;
}

export const markdownComponents: Components = { a: InertLink, img: SafeImage };

export default function MarkdownView(props: { text: string }) {
  return (
    <div className="preview-markdown prose prose-sm max-w-none break-words">
      <Markdown remarkPlugins={[remarkGfm]} skipHtml urlTransform={markdownUrlTransform} components={markdownComponents}>
        {props.text}
      </Markdown>
    </div>
  );
}
