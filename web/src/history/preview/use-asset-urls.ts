// Object URLs of a copy's local assets, made for one preview and revoked
// when it goes away, so a long feed does not keep every image alive.
import { useEffect, useState } from "react";
import { useClipboardAssets } from "../../assets/react";

export const PREVIEW_FAILED = "Screenshot preview could not be loaded:";

/** Asset id → URL for each id that could be read; ids that cannot be read are left out. */
export function useAssetUrls(copyId: string, assetIds: readonly string[]): Readonly<Record<string, string>> {
  const assets = useClipboardAssets();
  const key = assetIds.join("\u0000");
  const [urls, setUrls] = useState<{ key: string; urls: Record<string, string> }>({ key: "", urls: {} });

  useEffect(() => {
    if (key === "") return;
    let live = true;
    const made: string[] = [];
    const ids = key.split("\u0000");
    void Promise.all(
      ids.map(async (id) => {
        try {
          const blob = await assets.readAsset(copyId, id);
          if (!blob) return null;
          if (!live) return null;
          const url = URL.createObjectURL(blob);
          made.push(url);
          return [id, url] as const;
        } catch (error) {
          console.error(PREVIEW_FAILED, error);
          return null;
        }
      }),
    ).then((pairs) => {
      if (!live) return;
      const out: Record<string, string> = {};
      for (const pair of pairs) if (pair) out[pair[0]] = pair[1];
      setUrls({ key: `${copyId}\u0001${key}`, urls: out });
    });
    return () => {
      live = false;
      for (const url of made) URL.revokeObjectURL(url);
    };
  }, [assets, copyId, key]);

  return urls.key === `${copyId}\u0001${key}` ? urls.urls : EMPTY;
}

const EMPTY: Readonly<Record<string, string>> = Object.freeze({});
