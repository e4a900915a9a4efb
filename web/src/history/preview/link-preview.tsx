// The card a link copy shows when link previews are on: the product site
// reads the page and answers its title, description and a small image.
// Nothing in the card navigates; a failed or odd answer shows the link as text.
import { createContext, useContext, useEffect, useState } from "react";
import { deployment } from "../../config/deployment";

export interface LinkPreview {
  title: string;
  description: string | null;
  address: string;
  image: string | null;
}

/** The site that answers link previews; the fixture pages point it at their own server. */
export const LinkPreviewOrigin = createContext<string>(deployment.siteOrigin);

const text = (v: unknown, max: number): string | null =>
  typeof v === "string" && v.trim().length > 0 ? v.trim().slice(0, max) : null;

/** The shown parts of an answer, or null when it is not one. Images only as inline data: other addresses are blocked anyway. */
export function parseLinkPreview(answer: unknown, url: string): LinkPreview | null {
  if (typeof answer !== "object" || answer === null || Array.isArray(answer)) return null;
  const a = answer as Record<string, unknown>;
  const title = text(a.title, 300);
  if (title === null) return null;
  const image = typeof a.image === "string" && /^data:image\//i.test(a.image) ? a.image : null;
  return { title, description: text(a.description, 1000), address: text(a.url, 2048) ?? url, image };
}

// One request per address per page: virtualised rows mount again and again.
const answers = new Map<string, Promise<LinkPreview | null>>();

export function fetchLinkPreview(origin: string, url: string): Promise<LinkPreview | null> {
  const key = `${origin}\u0000${url}`;
  let pending = answers.get(key);
  if (!pending) {
    pending = fetch(`${origin}/api/link-preview`, {
      method: "POST",
      credentials: "omit",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ url }),
    })
      .then(async (response) => (response.ok ? parseLinkPreview(await response.json(), url) : null))
      .catch(() => null);
    // A failure may be passing; the next mount asks again.
    pending.then((v) => v === null && answers.delete(key));
    answers.set(key, pending);
  }
  return pending;
}

export function LinkPreviewCard(props: { url: string }) {
  const origin = useContext(LinkPreviewOrigin);
  const [state, setState] = useState<{ url: string; preview: LinkPreview | null } | null>(null);
  useEffect(() => {
    let live = true;
    void fetchLinkPreview(origin, props.url).then((preview) => live && setState({ url: props.url, preview }));
    return () => {
      live = false;
    };
  }, [origin, props.url]);
  const preview = state?.url === props.url ? state.preview : null;
  if (!preview) return <p className="preview-link break-all">{props.url}</p>;
  return (
    <div className="preview-link-card flex gap-2" data-link-preview="">
      {preview.image ? <img src={preview.image} alt="" className="h-12 w-12 shrink-0 rounded object-cover" draggable={false} /> : null}
      <div className="min-w-0">
        <p className="font-semibold truncate">{preview.title}</p>
        {preview.description ? <p className="text-xs line-clamp-2">{preview.description}</p> : null}
        <p className="text-xs opacity-70 break-all">{preview.address}</p>
      </div>
    </div>
  );
}
