// Which icon and colour a new collection gets in setup, and the AI suggestion
// for a typed name.
import { useEffect, useState } from "react";
import { statusOf, type AiClient } from "../ai/client";
import { isCollectionColor, isCollectionIcon, type CollectionColor, type CollectionIcon } from "../model";

export interface Appearance {
  icon: CollectionIcon;
  color: CollectionColor;
}

export const DEFAULT_APPEARANCE: Appearance = Object.freeze({ icon: "folder", color: "blue" });

export const SUGGESTION_DELAY_MS = 450;

export interface Suggestion extends Appearance {
  scope: string;
  name: string;
}

/** The appearance in use: the first present of these, in this order. */
export function chooseAppearance(options: {
  saving: Appearance | null;
  manual: Appearance | null;
  preset: Appearance | null;
  suggestion: Suggestion | null;
  scope: string | null;
  name: string;
}): Appearance {
  const { suggestion } = options;
  const suggested = suggestion && suggestion.scope === options.scope && suggestion.name === options.name ? suggestion : null;
  const pick = options.saving ?? options.manual ?? options.preset ?? suggested ?? DEFAULT_APPEARANCE;
  return { icon: pick.icon, color: pick.color };
}

/** A reply's appearance when both its icon and its colour are collection ones. */
export function appearanceOfReply(reply: unknown): Appearance | null {
  if (typeof reply !== "object" || reply === null) return null;
  const { icon, color } = reply as Record<string, unknown>;
  return isCollectionIcon(icon) && isCollectionColor(color) ? { icon, color } : null;
}

const isAbort = (error: unknown) => error instanceof DOMException && (error.name === "AbortError" || error.name === "TimeoutError");

/**
 * Asks the AI for an appearance once the name has rested for 450 ms. Any
 * change of name or scope (or of whether asking is allowed) cancels the timer
 * and aborts a request in flight. Returns the last remembered suggestion.
 */
export function useAppearanceSuggestion(options: {
  client: AiClient | null;
  /** The user's id, "installation" when signed out, or null while nothing may be asked. */
  scope: string | null;
  name: string;
  allowed: boolean;
  onForbidden(): void;
}): Suggestion | null {
  const [suggestion, setSuggestion] = useState<Suggestion | null>(null);
  const { client, scope, name, allowed, onForbidden } = options;

  useEffect(() => {
    if (!allowed || !client || scope === null || name.length < 2) return;
    let controller: AbortController | null = null;
    const timer = setTimeout(() => {
      if (navigator.onLine === false) return;
      const request = new AbortController();
      controller = request;
      client.run("collection-appearance", { name }, request.signal).then(
        (reply) => {
          if (request.signal.aborted) return;
          const appearance = appearanceOfReply(reply);
          if (appearance) setSuggestion({ ...appearance, scope, name });
        },
        (error: unknown) => {
          if (request.signal.aborted || isAbort(error)) return;
          if (statusOf(error) === 403) onForbidden();
        },
      );
    }, SUGGESTION_DELAY_MS);
    return () => {
      clearTimeout(timer);
      controller?.abort();
    };
    // The callback is read when a refusal arrives; it does not restart the wait.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [allowed, client, scope, name]);

  return suggestion;
}
