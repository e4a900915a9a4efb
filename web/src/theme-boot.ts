// Runs before any module so the first paint already has the user's theme.
import { applyTheme, readStoredTheme, resolveTheme, systemPrefersDark } from "./settings/theme";

try {
  applyTheme(resolveTheme(readStoredTheme(), systemPrefersDark()));
} catch {
  // The page then starts with its default styling.
}
