// The support API in the provider tree, with the busy state of its requests.
import { createContext, useContext, useMemo, useRef, useState, type ReactNode } from "react";
import type { SupportApi } from "./api";

export interface SupportApiValue extends SupportApi {
  /** True while a feedback request runs. */
  isBusy: boolean;
}

const SupportApiContext = createContext<SupportApiValue | null>(null);

export function SupportApiProvider(props: { api: SupportApi; children: ReactNode }) {
  const [running, setRunning] = useState(0);
  const api = useRef(props.api);
  api.current = props.api;
  const value = useMemo<SupportApiValue>(() => {
    const track = async (run: () => Promise<void>) => {
      setRunning((n) => n + 1);
      try {
        await run();
      } finally {
        setRunning((n) => n - 1);
      }
    };
    return {
      isBusy: running > 0,
      createBugReport: (input) => track(() => api.current.createBugReport(input)),
      createFeatureRequest: (input) => track(() => api.current.createFeatureRequest(input)),
      // The update status is not a feedback request: it never makes the dialogs busy.
      getUpdate: () => api.current.getUpdate(),
    };
  }, [running]);
  return <SupportApiContext.Provider value={value}>{props.children}</SupportApiContext.Provider>;
}

export function useSupportApi(): SupportApiValue {
  const api = useContext(SupportApiContext);
  if (!api) throw new Error("useSupportApi must be used inside SupportApiProvider");
  return api;
}
