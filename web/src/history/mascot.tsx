// The history's mascot: a small paper clip with a face, in two scenes. It
// rises into place where the platform animates elements and the user has not
// asked for reduced motion.
import { useEffect, useRef } from "react";
import { springKeyframes } from "../onboarding/spring";

export type MascotScene = "search" | "empty";

function rises(element: Element): boolean {
  if (typeof element.animate !== "function") return false;
  try {
    return !window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  } catch {
    return true;
  }
}

function Body() {
  return (
    <g fill="none" stroke="currentColor" strokeWidth={4} strokeLinecap="round" strokeLinejoin="round">
      <path d="M48 92V40a14 14 0 0 1 28 0v50a22 22 0 0 1-44 0V46" />
      <circle cx="56" cy="64" r="2.5" fill="currentColor" stroke="none" />
      <circle cx="68" cy="64" r="2.5" fill="currentColor" stroke="none" />
    </g>
  );
}

export function Mascot(props: { scene: MascotScene; size?: number }) {
  const size = props.size ?? 112;
  const ref = useRef<SVGSVGElement>(null);
  useEffect(() => {
    const svg = ref.current;
    if (!svg || !rises(svg)) return;
    let rise: Animation | undefined;
    // A hidden page shows nothing, and an animation started there waits at its
    // first frame while the engine keeps waking for it: the mascot rises when
    // the page is first seen.
    const start = () => {
      if (rise || document.visibilityState !== "visible") return;
      rise = svg.animate(springKeyframes({ y: 12, rotate: 0, scale: 0.9 }), { duration: 650, fill: "backwards" });
    };
    start();
    document.addEventListener("visibilitychange", start);
    const query = window.matchMedia("(prefers-reduced-motion: reduce)");
    const stop = () => query.matches && rise?.cancel();
    query.addEventListener("change", stop);
    return () => {
      document.removeEventListener("visibilitychange", start);
      query.removeEventListener("change", stop);
      rise?.cancel();
    };
  }, [props.scene]);
  return (
    <svg
      ref={ref}
      viewBox="0 0 128 128"
      width={size}
      height={size}
      aria-hidden
      data-mascot={props.scene}
      className="text-[var(--td-icon,currentColor)]"
    >
      {props.scene === "search" ? (
        <>
          <Body />
          <path d="M57 74q5 -3 10 0" fill="none" stroke="currentColor" strokeWidth={3} strokeLinecap="round" />
          {/* A magnifier held out to the right, finding nothing. */}
          <circle cx="96" cy="82" r="13" fill="none" stroke="currentColor" strokeWidth={4} />
          <path d="M105 91l12 12M76 78l8 2" fill="none" stroke="currentColor" strokeWidth={4} strokeLinecap="round" />
          <text x="91" y="87" fontSize="14" fill="currentColor" fontFamily="sans-serif">?</text>
        </>
      ) : (
        <>
          <Body />
          <path d="M56 74q6 5 12 0" fill="none" stroke="currentColor" strokeWidth={3} strokeLinecap="round" />
          {/* An empty tray beside it, waiting for the first copy. */}
          <path d="M14 104h100M22 104l6-14h72l6 14" fill="none" stroke="currentColor" strokeWidth={4} strokeLinecap="round" strokeLinejoin="round" />
          <path d="M92 24l4-8M100 30l8-4M86 20l-1-9" fill="none" stroke="currentColor" strokeWidth={3} strokeLinecap="round" />
        </>
      )}
    </svg>
  );
}
