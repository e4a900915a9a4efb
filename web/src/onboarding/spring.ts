// The mascot's entrance curve: a damped spring sampled at fixed points, from
// 0 (where the move starts) to 1 (at rest).

export const SPRING_SAMPLES = 41;

/** The spring's value at each of the 41 points; the last is exactly 1. */
export function springCurve(): number[] {
  const last = SPRING_SAMPLES - 1;
  const out: number[] = [];
  for (let i = 0; i < last; i++) {
    const n = i / last;
    out.push(1 - Math.exp(-7.2 * n) * (Math.cos(6.94 * n) + (7.2 / 6.94) * Math.sin(6.94 * n)));
  }
  // Settled exactly, whatever the rounding of the series left.
  out.push(1);
  return out;
}

/** Keyframes that follow the spring from `from` to rest, one per sample. */
export function springKeyframes(from: { y: number; rotate: number; scale: number }): Keyframe[] {
  const curve = springCurve();
  return curve.map((v, i) => ({
    offset: i / (curve.length - 1),
    transform: `translateY(${(from.y * (1 - v)).toFixed(3)}px) rotate(${(from.rotate * (1 - v)).toFixed(3)}deg) scale(${(from.scale + (1 - from.scale) * v).toFixed(4)})`,
  }));
}
