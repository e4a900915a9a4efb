// A hidden page paints nothing, yet the engine keeps waking for a transition
// or a CSS animation that runs there: in a hidden page it waits at its first
// frame for ever (a toast and a button's hover colours held a hidden main
// window at several percent of a core). While the page is hidden, motion
// stops: running transitions end where they were going, new style changes
// apply at once, and CSS animations hold until the page is seen again.

/** The attribute on <html> that the style sheet stops motion under. */
export const PAGE_HIDDEN_ATTRIBUTE = "data-page-hidden";

export function holdMotionWhileHidden(doc: Document = document): () => void {
  const apply = () => {
    const hidden = doc.visibilityState === "hidden";
    doc.documentElement.toggleAttribute(PAGE_HIDDEN_ATTRIBUTE, hidden);
    if (!hidden || typeof doc.getAnimations !== "function") return;
    for (const animation of doc.getAnimations()) {
      // A transition has an end to go to; anything else is left to the style
      // sheet's pause (an endless animation cannot be finished).
      if (typeof CSSTransition !== "undefined" && animation instanceof CSSTransition) animation.finish();
    }
  };
  apply();
  doc.addEventListener("visibilitychange", apply);
  return () => {
    doc.removeEventListener("visibilitychange", apply);
    doc.documentElement.removeAttribute(PAGE_HIDDEN_ATTRIBUTE);
  };
}
