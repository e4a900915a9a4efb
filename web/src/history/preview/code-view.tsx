// Highlighted code, loaded on first use: the grammars are large.
import { toJsxRuntime } from "hast-util-to-jsx-runtime";
import { all, createLowlight } from "lowlight";
import { Fragment, useMemo } from "react";
import { jsx, jsxs } from "react/jsx-runtime";

const lowlight = createLowlight(all);

/** The grammar name for a sub type when the highlighter knows it or an alias of it ("c++", "c#"). */
export function knownLanguage(subType: string | null | undefined): string | null {
  if (typeof subType !== "string" || subType.trim() === "") return null;
  const word = subType.trim().toLowerCase();
  return lowlight.registered(word) ? word : null;
}

export default function CodeView(props: { code: string; language: string | null | undefined }) {
  const language = knownLanguage(props.language);
  const node = useMemo(() => {
    if (language === null) return props.code;
    try {
      return toJsxRuntime(lowlight.highlight(language, props.code), { Fragment, jsx, jsxs });
    } catch {
      return props.code;
    }
  }, [language, props.code]);
  return (
    <pre className="preview-code hljs whitespace-pre-wrap break-words text-xs" data-language={language ?? undefined}>
      <code>{node}</code>
    </pre>
  );
}
