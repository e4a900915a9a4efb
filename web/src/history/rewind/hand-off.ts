// The date view's Apply and "Use timeline" go through the rewind controller.
import { useSetAtom } from "jotai";
import { useEffect, useRef } from "react";
import { rangeHandOffAtom, type TimelineStatus as FilterTimelineStatus } from "../filters/seams";
import type { RewindController, TimelineStatus } from "./use-rewind";

const STATUS: Readonly<Record<TimelineStatus, FilterTimelineStatus>> = {
  loading: "loading",
  ready: "ready",
  // Nothing to rewind yet: the timeline cannot open.
  empty: "unavailable",
  unavailable: "unavailable",
};

export function useRangeHandOff(rewind: RewindController): void {
  const set = useSetAtom(rangeHandOffAtom);
  const now = useRef(rewind);
  now.current = rewind;
  const status = STATUS[rewind.timelineStatus];
  const label = rewind.rangeLabel;
  useEffect(() => {
    set({
      setRange: (range) => now.current.setDateRange(range),
      ...(label ? { rangeLabel: label } : {}),
      timelineStatus: status,
      openTimeline: () => now.current.openTimeline(),
    });
  }, [set, status, label]);
  useEffect(() => () => set(null), [set]);
}
