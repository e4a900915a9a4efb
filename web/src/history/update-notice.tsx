// The update notice of a host that updates in the app but not by itself.
import { useAtomValue } from "jotai";
import { useEffect, useState } from "react";
import { useHost } from "../app/providers";
import { UPDATE_INTERVAL_MS, updateCheckAtom, type AvailableUpdate } from "./update";

/** The available update, checked now and every five minutes while the host wants the notice. */
export function useAvailableUpdate(): AvailableUpdate | null {
  const host = useHost();
  const check = useAtomValue(updateCheckAtom);
  const wanted = host.capabilities.appUpdates && !host.capabilities.appAutoUpdate;
  const [update, setUpdate] = useState<AvailableUpdate | null>(null);
  useEffect(() => {
    if (!wanted || !check) {
      setUpdate(null);
      return;
    }
    let live = true;
    const run = () =>
      check().then(
        (u) => live && setUpdate(u),
        (error: unknown) => {
          // A reply that cannot be read shows no notice; the next poll tries again.
          if (live) setUpdate(null);
          console.error("Update check failed:", error);
        },
      );
    void run();
    const timer = setInterval(() => void run(), UPDATE_INTERVAL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [wanted, check]);
  return update;
}

export function UpdateNotice(props: { update: AvailableUpdate; fill?: boolean }) {
  const host = useHost();
  return (
    <section
      className={`flex flex-col items-center gap-2 p-4 text-center ${props.fill ? "h-full justify-center" : "border-t border-base-300"}`}
      data-update-notice={props.update.required ? "required" : "available"}
    >
      <h2 className="font-semibold">Update Required</h2>
      <p className="text-sm">{props.update.message || "A new version of the app is available"}</p>
      <a
        href={host.appInfo.downloadURL}
        className="btn btn-primary btn-sm"
        onClick={(event) => {
          // Never in the web view: the opener hands it to the desktop.
          event.preventDefault();
          host.urls.openUrl(host.appInfo.downloadURL).catch((error: unknown) => console.error("Failed to open the download page:", error));
        }}
      >
        Download Latest Version
      </a>
    </section>
  );
}
