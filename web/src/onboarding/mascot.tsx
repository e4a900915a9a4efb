// The setup's mascot: the same paper clip as the history's, in the scenes of
// first-run setup. It moves only where the platform offers element
// animations and the user has not asked for reduced motion, and stops every
// move as soon as that preference changes.
import { useEffect, useRef, useState } from "react";
import { springKeyframes } from "./spring";

export type SetupMascotScene = "welcome" | "browser" | "shortcut" | "cheer" | "complete";

const REDUCED = "(prefers-reduced-motion: reduce)";
const CONFETTI_COLORS = ["#f87171", "#f2b84b", "#4ade80", "#2dd4bf", "#a78bfa", "#f472b6"] as const;
const CONFETTI_PIECES = 44;

function motionAllowed(element: Element): boolean {
  if (typeof element.animate !== "function") return false;
  try {
    return !window.matchMedia(REDUCED).matches;
  } catch {
    return true;
  }
}

/** Whether the user asks for reduced motion, kept up to date. */
function useReducedMotionPreference(): boolean {
  const [reduced, setReduced] = useState(() => {
    try {
      return window.matchMedia(REDUCED).matches;
    } catch {
      return false;
    }
  });
  useEffect(() => {
    let query: MediaQueryList;
    try {
      query = window.matchMedia(REDUCED);
    } catch {
      return;
    }
    const onChange = () => setReduced(query.matches);
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, []);
  return reduced;
}

type Move = [selector: string | null, frames: Keyframe[], timing: KeyframeAnimationOptions];

/** Confetti piece i: where it starts, how far it falls and drifts, its colour. */
function confettiPiece(i: number) {
  // A fixed spread, so every celebration looks the same and nothing depends on chance.
  const x = 8 + ((i * 37) % 112);
  const drift = ((i * 53) % 41) - 20;
  const turn = ((i * 71) % 360) - 180;
  return { x, drift, turn, color: CONFETTI_COLORS[i % CONFETTI_COLORS.length]!, delay: (i % 11) * 40 };
}

function movesOf(scene: SetupMascotScene): Move[] {
  switch (scene) {
    case "welcome":
      return [
        [null, springKeyframes({ y: 22, rotate: -6, scale: 0.82 }), { duration: 1200, delay: 80, fill: "backwards" }],
        [
          "[data-part=eyes]",
          [
            { transform: "translateX(0)" },
            { transform: "translateX(-3px)", offset: 0.3 },
            { transform: "translateX(3px)", offset: 0.7 },
            { transform: "translateX(0)" },
          ],
          { duration: 1000, delay: 240 },
        ],
        [
          "[data-part=lids]",
          [
            { transform: "scaleY(1)" },
            { transform: "scaleY(1)", offset: 0.95 },
            { transform: "scaleY(0.1)", offset: 0.97 },
            { transform: "scaleY(1)" },
          ],
          { duration: 4200, delay: 3650, iterations: Infinity },
        ],
      ];
    case "browser":
      return [];
    case "shortcut":
      return [
        [null, springKeyframes({ y: 12, rotate: 8, scale: 0.9 }), { duration: 900, fill: "backwards" }],
        [
          "[data-part=keys]",
          [{ transform: "translateY(6px)", opacity: 0 }, { transform: "translateY(0)", opacity: 1 }],
          { duration: 400, delay: 300, fill: "backwards" },
        ],
      ];
    case "cheer":
      return [
        [
          null,
          [
            { transform: "translateY(0) rotate(0deg)" },
            { transform: "translateY(-14px) rotate(-5deg)", offset: 0.35 },
            { transform: "translateY(0) rotate(3deg)", offset: 0.7 },
            { transform: "translateY(0) rotate(0deg)" },
          ],
          { duration: 700 },
        ],
      ];
    case "complete":
      return [
        [null, springKeyframes({ y: 18, rotate: 6, scale: 0.85 }), { duration: 1100, delay: 120, fill: "backwards" }],
        ...Array.from({ length: CONFETTI_PIECES }, (_, i): Move => {
          const p = confettiPiece(i);
          return [
            `[data-confetti="${i}"]`,
            [
              { transform: "translate(0, 0) rotate(0deg)", opacity: 1 },
              { transform: `translate(${p.drift}px, 120px) rotate(${p.turn}deg)`, opacity: 0 },
            ],
            { duration: 2600 - p.delay, delay: 1300 + p.delay, easing: "cubic-bezier(0.2, 0.6, 0.4, 1)" },
          ];
        }),
      ];
  }
}

function Face(props: { scene: SetupMascotScene }) {
  const happy = props.scene === "cheer" || props.scene === "complete";
  return (
    <g>
      <g data-part="eyes">
        <g data-part="lids" style={{ transformBox: "fill-box", transformOrigin: "center" }}>
          <circle cx="56" cy="64" r="2.5" fill="currentColor" />
          <circle cx="68" cy="64" r="2.5" fill="currentColor" />
        </g>
      </g>
      <path
        d={happy ? "M55 73q7 7 14 0" : "M56 74q6 4 12 0"}
        fill="none"
        stroke="currentColor"
        strokeWidth={3}
        strokeLinecap="round"
      />
    </g>
  );
}

function Props(props: { scene: SetupMascotScene }) {
  switch (props.scene) {
    case "welcome":
      // Waving from beside a small stack of clips.
      return <path d="M82 52l14-12M90 60l16-6M18 100h28M22 92h20" fill="none" stroke="currentColor" strokeWidth={3} strokeLinecap="round" />;
    case "browser":
      // A browser window held up, its address bar blank while the sign-in runs.
      return (
        <g fill="none" stroke="currentColor" strokeWidth={3} strokeLinejoin="round">
          <rect x="80" y="36" width="40" height="30" rx="4" />
          <path d="M80 46h40M86 41h2M92 41h2" strokeLinecap="round" />
        </g>
      );
    case "shortcut":
      return (
        <g data-part="keys" fill="none" stroke="currentColor" strokeWidth={3} strokeLinejoin="round">
          <rect x="4" y="98" width="18" height="18" rx="4" />
          <rect x="84" y="98" width="18" height="18" rx="4" />
          <rect x="106" y="98" width="18" height="18" rx="4" />
        </g>
      );
    case "cheer":
      return <path d="M88 30l6-10M98 38l10-4M80 26l-1-10" fill="none" stroke="currentColor" strokeWidth={3} strokeLinecap="round" />;
    case "complete":
      return (
        <g>
          {Array.from({ length: CONFETTI_PIECES }, (_, i) => {
            const p = confettiPiece(i);
            return <rect key={i} data-confetti={i} x={p.x} y={4} width={4} height={7} rx={1} fill={p.color} opacity={0} />;
          })}
        </g>
      );
  }
}

export function SetupMascot(props: { scene: SetupMascotScene; size?: number }) {
  const size = props.size ?? 120;
  const ref = useRef<SVGSVGElement>(null);
  const reduced = useReducedMotionPreference();

  useEffect(() => {
    const svg = ref.current;
    if (!svg || reduced || !motionAllowed(svg)) return;
    const running: Animation[] = [];
    for (const [selector, frames, timing] of movesOf(props.scene)) {
      const target = selector === null ? svg.querySelector<SVGGElement>("[data-part=figure]") : svg.querySelector(selector);
      if (target) running.push(target.animate(frames, timing));
    }
    // Cancelled when the scene changes, the mascot goes, or reduced motion is asked for.
    return () => {
      for (const animation of running) animation.cancel();
    };
  }, [props.scene, reduced]);

  return (
    <svg
      ref={ref}
      viewBox="0 0 128 128"
      width={size}
      height={size}
      aria-hidden
      focusable="false"
      data-mascot={props.scene}
      className="text-[var(--td-icon,currentColor)]"
    >
      <g data-part="figure" style={{ transformBox: "fill-box", transformOrigin: "center bottom" }}>
        <path
          d="M48 92V40a14 14 0 0 1 28 0v50a22 22 0 0 1-44 0V46"
          fill="none"
          stroke="currentColor"
          strokeWidth={4}
          strokeLinecap="round"
          strokeLinejoin="round"
        />
        <Face scene={props.scene} />
      </g>
      <Props scene={props.scene} />
    </svg>
  );
}
