// Whether an event started on something inside the card that handles its own
// presses: then the card neither picks itself nor starts a drag.
const INTERACTIVE =
  'a[href], a, button, input, textarea, select, summary, label, [contenteditable=""], [contenteditable="true"], [role="button"], [role="link"], [role="checkbox"], [role="menuitem"], [role="switch"], [role="tab"], [role="option"], [role="textbox"], [role="img"][tabindex]';

export function isInteractiveTarget(target: EventTarget | null, card: Element): boolean {
  let node = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  while (node && node !== card) {
    if (node.matches(INTERACTIVE)) return true;
    const tab = node.getAttribute("tabindex");
    if (tab !== null && Number(tab) >= 0) return true;
    node = node.parentElement;
  }
  return false;
}
