// The clipboard assets service for the pages.
import { createContext, useContext, type ReactNode } from "react";
import type { ClipboardAssets } from "./clipboard-assets";

const ClipboardAssetsContext = createContext<ClipboardAssets | null>(null);

export function ClipboardAssetsProvider(props: { assets: ClipboardAssets; children: ReactNode }) {
  return <ClipboardAssetsContext.Provider value={props.assets}>{props.children}</ClipboardAssetsContext.Provider>;
}

export function useClipboardAssets(): ClipboardAssets {
  const assets = useContext(ClipboardAssetsContext);
  if (!assets) throw new Error("useClipboardAssets must be used inside ClipboardAssetsProvider");
  return assets;
}
