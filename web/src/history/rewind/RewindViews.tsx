// The rewind handle in the header, the rail beside the feed and the range
// banner under it.
import { History } from "lucide-react";
import type { HistoryTranslate } from "../../i18n/history";
import type { RewindController } from "./use-rewind";

export function RewindHandle(props: { rewind: RewindController }) {
  const { handleProps, trackRef } = props.rewind;
  const { offsetLabel, tooltip, ...slider } = handleProps;
  const disabled = !!slider["aria-disabled"];
  const f = 1 - slider["aria-valuenow"] / 100;
  return (
    <div className="rewind-handle flex min-w-0 flex-1 items-center gap-1" data-rewind-handle="">
      <History size={14} aria-hidden className="shrink-0 opacity-70" />
      <div ref={trackRef} className="relative h-6 min-w-16 flex-1" data-rewind-track="">
        <div className="bg-base-300 absolute inset-x-0 top-1/2 h-1 -translate-y-1/2 rounded" aria-hidden />
        <div
          {...slider}
          className={`tooltip tooltip-bottom absolute top-1/2 h-4 w-4 -translate-y-1/2 translate-x-1/2 touch-none rounded-full border-2 ${
            disabled ? "bg-base-200 cursor-not-allowed opacity-50" : "bg-primary cursor-grab"
          }`}
          style={{ right: `${f * 100}%` }}
          data-tip={disabled ? slider.title : tooltip}
          data-rewind-handle-thumb=""
        />
      </div>
      <span className="w-10 shrink-0 text-right text-xs tabular-nums" aria-hidden data-rewind-offset="">
        {offsetLabel}
      </span>
    </div>
  );
}

// The history catalog's rewind group has no key for this action; its text stands here alone.
export const JUMP_TO_NOW = "Jump to now";

export const RAIL_MARKS = 7;
export const RAIL_WIDTH = 20;

export function RewindRail(props: { rewind: RewindController; t: HistoryTranslate }) {
  const { rewind, t } = props;
  if (!rewind.showRail) return null;
  const { primary, secondary, showSecondary } = rewind.scrubberProps;
  const lo = showSecondary ? Math.min(primary, secondary) : primary;
  const hi = showSecondary ? Math.max(primary, secondary) : 1;
  const thumbs: ("primary" | "secondary")[] = showSecondary ? ["primary", "secondary"] : ["primary"];
  // The older end first, so "Use timeline" lands on the start.
  thumbs.sort((a, b) => rewind.scrubberProps[b] - rewind.scrubberProps[a]);
  return (
    <div
      ref={rewind.railRef}
      role="group"
      aria-label={t("rewind.range")}
      className="rewind-rail absolute bottom-2 left-0 top-2 z-10"
      style={{ width: RAIL_WIDTH }}
      data-rewind-rail=""
    >
      <div className="bg-base-300 absolute inset-y-0 left-1/2 w-1 -translate-x-1/2 rounded" aria-hidden />
      <div
        className="bg-primary/40 absolute left-1/2 w-1 -translate-x-1/2 rounded"
        style={{ top: `${lo * 100}%`, height: `${(hi - lo) * 100}%` }}
        aria-hidden
      />
      {Array.from({ length: RAIL_MARKS }, (_, i) => {
        const at = (i + 1) / RAIL_MARKS;
        const inside = at >= lo && at <= hi;
        return (
          <div
            key={i}
            aria-hidden
            data-rewind-mark={inside ? "in" : "out"}
            className={`absolute left-1/2 h-px w-3 -translate-x-1/2 ${inside ? "bg-primary" : "bg-base-content/30"}`}
            style={{ top: `${at * 100}%` }}
          />
        );
      })}
      {thumbs.map((end) => {
        const { tooltip, ...thumb } = rewind.verticalThumbProps[end];
        return (
          <div
            key={end}
            {...thumb}
            data-rewind-thumb={end}
            data-tip={tooltip}
            className="tooltip tooltip-right bg-primary absolute left-1/2 h-3 w-3 -translate-x-1/2 -translate-y-1/2 cursor-grab touch-none rounded-full border-2 border-white"
            style={{ top: `${rewind.scrubberProps[end] * 100}%` }}
          />
        );
      })}
    </div>
  );
}

export function RangeBanner(props: { rewind: RewindController; t: HistoryTranslate }) {
  const { rewind, t } = props;
  if (!rewind.rangeLabel) return null;
  return (
    <div className="rewind-banner bg-base-200 flex items-center justify-between gap-2 px-3 py-1 text-xs" role="status" data-rewind-banner="">
      <span>{rewind.rangeLabel}</span>
      <button type="button" className="btn btn-xs" onClick={rewind.jumpToNow}>
        {JUMP_TO_NOW}
      </button>
    </div>
  );
}
