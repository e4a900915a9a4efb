import { useRouter } from "@tanstack/react-router";
import { useCallback } from "react";
import { preloadSettings } from "./routes";

export function useRouterPreloadSettings(): () => void {
  const router = useRouter();
  return useCallback(() => void preloadSettings(router), [router]);
}
