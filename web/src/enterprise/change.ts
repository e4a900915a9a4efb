// Runs one change of a settings section at a time: busy disables every
// control, the error is cleared on start, and the section's views are
// refreshed after the call.
import { useCallback, useRef, useState } from "react";

export function useChange(refresh: () => Promise<unknown>, fallback: string) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);
  const run = useCallback(
    async (change: () => Promise<unknown>): Promise<boolean> => {
      if (running.current) return false;
      running.current = true;
      setBusy(true);
      setError(null);
      try {
        await change();
        await refresh();
        return true;
      } catch (e) {
        const message = e instanceof Error ? e.message : "";
        setError(message !== "" ? message : fallback);
        return false;
      } finally {
        running.current = false;
        setBusy(false);
      }
    },
    [refresh, fallback],
  );
  return { busy, error, run };
}
