import { describe, expect, it } from "vitest";
import { springCurve, springKeyframes } from "./spring";

describe("the entrance spring", () => {
  it("has 41 samples from exactly 0 to exactly 1, overshooting on the way", () => {
    const curve = springCurve();
    expect(curve).toHaveLength(41);
    expect(curve[0]).toBe(0);
    expect(curve[40]).toBe(1);
    // A damped spring passes its rest point before it settles.
    expect(Math.max(...curve)).toBeGreaterThan(1);
    expect(curve[20]).toBeCloseTo(1 - Math.exp(-3.6) * (Math.cos(3.47) + (7.2 / 6.94) * Math.sin(3.47)), 12);
  });

  it("starts the welcome move at its offset and ends at rest", () => {
    const frames = springKeyframes({ y: 22, rotate: -6, scale: 0.82 });
    expect(frames).toHaveLength(41);
    expect(frames[0]).toEqual({ offset: 0, transform: "translateY(22.000px) rotate(-6.000deg) scale(0.8200)" });
    expect(frames[40]).toEqual({ offset: 1, transform: "translateY(0.000px) rotate(0.000deg) scale(1.0000)" });
  });
});
