// Math through KaTeX, loaded on first use. Commands that could reach out
// (\href, \url, \includegraphics) stay off; text that does not parse is
// shown as it is.
import katex from "katex";
import "katex/dist/katex.min.css";
import { useMemo } from "react";

export function renderMath(source: string): string | null {
  try {
    return katex.renderToString(source, { trust: false, throwOnError: true, displayMode: true, output: "htmlAndMathml" });
  } catch {
    return null;
  }
}

export default function MathView(props: { source: string }) {
  const html = useMemo(() => renderMath(props.source), [props.source]);
  if (html === null) return <div className="preview-text whitespace-pre-wrap break-words">{props.source}</div>;
  return <div className="preview-math" dangerouslySetInnerHTML={{ __html: html }} />;
}
