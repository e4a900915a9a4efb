// An assistant reply as markdown. Images show only from data URLs or page-
// relative references; links open in the system browser, never in the page.
import Markdown, { defaultUrlTransform, type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { isAllowedMarkdownImage } from "../preview/markdown-image";

export default function ReplyMarkdown(props: { text: string; onOpenLink: (href: string) => void }) {
  const components: Components = {
    img: ({ src, alt }) => (isAllowedMarkdownImage(src) ? <img src={src} alt={alt ?? ""} /> : null),
    a: ({ href, children }) => (
      <a
        href={href}
        onClick={(event) => {
          event.preventDefault();
          if (href) props.onOpenLink(href);
        }}
      >
        {children}
      </a>
    ),
    code: ({ children }) => <code>{children}</code>,
  };
  return (
    <Markdown
      remarkPlugins={[remarkGfm]}
      components={components}
      // An accepted image source stays as it is; every other address gets the default sanitising.
      urlTransform={(url, key, node) =>
        key === "src" && node.tagName === "img" && isAllowedMarkdownImage(url) ? url : defaultUrlTransform(url)
      }
    >
      {props.text}
    </Markdown>
  );
}
