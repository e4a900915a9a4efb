// The one theme rule: the start-up script and the settings registry both use it.

export type ResolvedTheme = "dark" | "light";

export const THEME_KEY = "theme";

/** 0 Light, 1 Dark, 2 System; anything else (or nothing) follows the system. */
export function resolveTheme(stored: string | null | undefined, systemPrefersDark: boolean): ResolvedTheme {
  let value: unknown = undefined;
  if (stored != null) {
    try {
      value = JSON.parse(stored);
    } catch {
      value = undefined;
    }
  }
  if (value === 1) return "dark";
  if (value === 0) return "light";
  return systemPrefersDark ? "dark" : "light";
}

export function applyTheme(theme: ResolvedTheme, root: HTMLElement = document.documentElement): void {
  root.classList.remove(theme === "dark" ? "light" : "dark");
  root.classList.add(theme);
  root.setAttribute("data-theme", theme);
  root.style.colorScheme = theme;
}

/** True when the system prefers dark, and when it cannot be asked. */
export function systemPrefersDark(win: Pick<Window, "matchMedia"> = window): boolean {
  try {
    return win.matchMedia("(prefers-color-scheme: dark)").matches;
  } catch {
    return true;
  }
}

export function readStoredTheme(storage?: Storage): string | null {
  try {
    return (storage ?? window.localStorage).getItem(THEME_KEY);
  } catch {
    return null;
  }
}

export function themeNotStored(storage?: Storage): boolean {
  return readStoredTheme(storage) === null;
}
