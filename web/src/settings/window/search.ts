// The settings search: filters the children of one panel in place. A
// level-two heading starts a group, an element marked `data-settings-footer`
// closes it, and everything else is a row.

const FOOTER = "[data-settings-footer]";

function isTitle(el: Element): boolean {
  return el.tagName === "H2";
}

function isFooter(el: Element): boolean {
  return el.matches(FOOTER) || el.querySelector(FOOTER) !== null;
}

/** The text a row is matched on: its own text and the `aria-label` of everything inside it. */
function searchableText(el: Element, locale: string): string {
  const labels = [...el.querySelectorAll("[aria-label]")].map((node) => node.getAttribute("aria-label") ?? "");
  return [el.textContent ?? "", ...labels].join(" ").toLocaleLowerCase(locale);
}

/** Shows the children that match `text`; tells whether any row shows. */
export function filterSettings(panel: Element, text: string, locale = "en"): boolean {
  const query = text.trim().toLocaleLowerCase(locale);
  const children = [...panel.children] as HTMLElement[];
  if (query === "") {
    for (const child of children) child.hidden = false;
    return children.some((child) => !isTitle(child));
  }
  let title: HTMLElement | null = null;
  let titleMatched = false;
  let groupShows = false;
  let anyRow = false;
  const closeGroup = () => {
    if (title) title.hidden = !groupShows;
    title = null;
    titleMatched = false;
    groupShows = false;
  };
  for (const child of children) {
    if (isTitle(child)) {
      closeGroup();
      title = child;
      titleMatched = searchableText(child, locale).includes(query);
      continue;
    }
    if (isFooter(child)) closeGroup();
    const shows = titleMatched || searchableText(child, locale).includes(query);
    child.hidden = !shows;
    if (shows) {
      groupShows = true;
      anyRow = true;
    }
  }
  closeGroup();
  return anyRow;
}
