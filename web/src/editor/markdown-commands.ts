// The formatting commands of Markdown mode, as edits of the source text and
// its selection.

export interface SourceState {
  text: string;
  from: number;
  to: number;
}

export type LinePrefixCommand = "heading" | "quote" | "bulletList" | "orderedList" | "taskList";
export type WrapCommand = "bold" | "italic" | "strike" | "code";

const PREFIXES: Record<LinePrefixCommand, string> = {
  heading: "## ",
  quote: "> ",
  bulletList: "- ",
  orderedList: "1. ",
  taskList: "- [ ] ",
};
const MARKERS: Record<WrapCommand, string> = { bold: "**", italic: "*", strike: "~~", code: "`" };

/** Adds the prefix to every line the selection touches, or removes it when all have it. */
export function toggleLinePrefix(state: SourceState, command: LinePrefixCommand): SourceState {
  const prefix = PREFIXES[command];
  const start = state.text.lastIndexOf("\n", state.from - 1) + 1;
  const endBreak = state.text.indexOf("\n", state.to);
  const end = endBreak === -1 ? state.text.length : endBreak;
  const lines = state.text.slice(start, end).split("\n");
  const all = lines.every((line) => line.startsWith(prefix));
  const changed = lines.map((line) => (all ? line.slice(prefix.length) : line.startsWith(prefix) ? line : prefix + line)).join("\n");
  const text = state.text.slice(0, start) + changed + state.text.slice(end);
  return { text, from: start, to: start + changed.length };
}

export function wrapSelection(state: SourceState, command: WrapCommand): SourceState {
  const marker = MARKERS[command];
  const inner = state.text.slice(state.from, state.to);
  const text = state.text.slice(0, state.from) + marker + inner + marker + state.text.slice(state.to);
  return { text, from: state.from + marker.length, to: state.to + marker.length };
}

export function codeBlock(state: SourceState): SourceState {
  const inner = state.text.slice(state.from, state.to);
  const block = "\n```\n" + inner + "\n```\n";
  const text = state.text.slice(0, state.from) + block + state.text.slice(state.to);
  return { text, from: state.from + 5, to: state.from + 5 + inner.length };
}

export const TABLE_SKELETON = "\n\n| Column | Column |\n| --- | --- |\n|  |  |\n";

export function insertTable(state: SourceState): SourceState {
  const text = state.text.slice(0, state.to) + TABLE_SKELETON + state.text.slice(state.to);
  const at = state.to + TABLE_SKELETON.length;
  return { text, from: at, to: at };
}

/** The link target as written: in angle brackets when it holds white space, parentheses or angle brackets. */
export function linkDestination(address: string): string {
  if (!/[\s()<>]/u.test(address)) return address;
  return "<" + address.replaceAll("<", "%3C").replaceAll(">", "%3E") + ">";
}

/** A Markdown link over the selection; without an address nothing changes. */
export function insertLink(state: SourceState, address: string | null): SourceState {
  if (!address) return state;
  const label = state.from === state.to ? address : state.text.slice(state.from, state.to);
  const link = `[${label}](${linkDestination(address)})`;
  const text = state.text.slice(0, state.from) + link + state.text.slice(state.to);
  const at = state.from + link.length;
  return { text, from: at, to: at };
}
