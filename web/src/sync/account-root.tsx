// The account root: runs the sync engine of the signed-in user and publishes
// it, with its status, to the pages below. A known user id obtains the
// account's engine and starts it; a change of id or an unmount stops it.
import { createContext, useCallback, useContext, useEffect, useState, useSyncExternalStore, type ReactNode } from "react";
import type { SyncEngine, SyncStatus } from "./engine";

export interface AccountRootProps {
  /** The signed-in user's id, or null while signed out. */
  userId: string | null;
  syncEngineFor(userId: string): SyncEngine | null;
  children?: ReactNode;
}

const EngineContext = createContext<SyncEngine | null>(null);

export function AccountRoot(props: AccountRootProps) {
  const { userId, syncEngineFor } = props;
  const [engine, setEngine] = useState<SyncEngine | null>(null);
  useEffect(() => {
    if (userId === null) {
      setEngine(null);
      return;
    }
    const made = syncEngineFor(userId);
    setEngine(made);
    if (!made) return;
    made.start().catch((error: unknown) => console.warn("sync: the engine did not start:", error instanceof Error ? error.message : String(error)));
    return () => {
      made.stop();
      setEngine((current) => (current === made ? null : current));
    };
  }, [userId, syncEngineFor]);
  return <EngineContext.Provider value={engine}>{props.children}</EngineContext.Provider>;
}

/** The signed-in user's sync engine, or null. */
export function useSyncEngine(): SyncEngine | null {
  return useContext(EngineContext);
}

/** The status of the published engine, or null while there is none. */
export function useSyncStatus(): SyncStatus | null {
  const engine = useSyncEngine();
  const subscribe = useCallback((onChange: () => void) => (engine ? engine.subscribe(onChange) : () => undefined), [engine]);
  const read = () => engine?.status ?? null;
  return useSyncExternalStore(subscribe, read, read);
}
