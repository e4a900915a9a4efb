import { useSearch } from "@tanstack/react-router";
import { WindowManagerGuide } from "../../wm-guide/page";
import { isWindowManager } from "../../wm-guide/steps";

// Pages that load with the main module; their issues fill them.
export { SignInPage } from "../../signin/screen";

export function WindowManagerPage() {
  const { manager } = useSearch({ from: "/window-manager" });
  return <WindowManagerGuide manager={isWindowManager(manager) ? manager : undefined} />;
}
