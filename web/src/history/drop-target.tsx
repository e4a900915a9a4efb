// The window as a drop target for content dragged in from other programs.
import { useRef, useState, type DragEvent, type ReactNode } from "react";
import { historyCatalog } from "../i18n/history";
import { useTranslator } from "../i18n/react";
import { messageOf } from "../desktop/errors";
import { notices } from "../ui/notices";

/** The drag type of the window's own collection move; such a drag is never a drop of content. */
export const COLLECTION_MOVE_TYPE = "application/x-tandrill-collection-move";

const TEXT_TYPES = ["text/plain", "text/html", "text/uri-list"];

export function acceptsDrag(types: readonly string[], wholeTransfer: boolean): boolean {
  if (types.includes(COLLECTION_MOVE_TYPE)) return false;
  if (types.includes("Files")) return true;
  return wholeTransfer && types.some((t) => TEXT_TYPES.includes(t));
}

export interface DropTargetProps {
  /** Hands a transfer to the host; absent when the host takes no drops. */
  drop?: (transfer: DataTransfer) => Promise<void>;
  children: ReactNode;
}

export function DropTarget(props: DropTargetProps) {
  const t = useTranslator(historyCatalog);
  const depth = useRef(0);
  const [over, setOver] = useState(false);
  const { drop } = props;

  if (!drop) return <>{props.children}</>;
  const accepts = (event: DragEvent) => acceptsDrag([...event.dataTransfer.types], true);

  return (
    <div
      className="relative h-full"
      data-drop-target=""
      onDragEnter={(event) => {
        if (!accepts(event)) return;
        event.preventDefault();
        // Entering a nested element fires before leaving its parent; count, so the overlay does not flicker.
        depth.current++;
        setOver(true);
      }}
      onDragOver={(event) => {
        if (!accepts(event)) return;
        event.preventDefault();
        event.dataTransfer.dropEffect = "copy";
      }}
      onDragLeave={(event) => {
        if (!accepts(event)) return;
        depth.current = Math.max(0, depth.current - 1);
        if (depth.current === 0) setOver(false);
      }}
      onDrop={(event) => {
        if (!accepts(event)) return;
        event.preventDefault();
        depth.current = 0;
        setOver(false);
        const data = event.dataTransfer;
        const hasText = ["text/plain", "text/html", "text/uri-list"].some((type) => data.getData(type) !== "");
        if (data.files.length === 0 && !hasText) return;
        drop(data).then(
          () => notices.info(t("toast.dropped")),
          (error: unknown) => {
            console.error("Dropped items failed:", error);
            notices.error(messageOf(error).trim() || t("toast.dropFailed"));
          },
        );
      }}
    >
      {props.children}
      {over && (
        <div className="pointer-events-none absolute inset-0 z-20 flex items-center justify-center bg-base-100/80" data-drop-overlay="">
          <p className="rounded-box border-2 border-dashed border-primary px-6 py-4 font-semibold">Drop items to save them</p>
        </div>
      )}
    </div>
  );
}
