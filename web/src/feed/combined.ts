// What the sync engine listens to: the socket feed, and the polling feed
// exactly while the socket is down.
import type { ItemsChange } from "../store";
import type { SocketFeed } from "./socket";

export function createCombinedFeed(socket: SocketFeed, polling: { subscribe(l: (e: ItemsChange) => void): () => void }) {
  return {
    subscribe(listener: (event: ItemsChange) => void): () => void {
      let offPolling: (() => void) | null = null;
      const follow = (status: string) => {
        if (status === "down" && !offPolling) offPolling = polling.subscribe(listener);
        else if (status !== "down" && offPolling) {
          offPolling();
          offPolling = null;
        }
      };
      const offStatus = socket.onStatusChange(follow);
      const offSocket = socket.subscribe(listener);
      follow(socket.getStatus());
      return () => {
        offSocket();
        offStatus();
        offPolling?.();
        offPolling = null;
      };
    },
  };
}
