import {
  createHashHistory,
  createRootRoute,
  createRoute,
  createRouter,
  lazyRouteComponent,
  Navigate,
} from "@tanstack/react-router";
import { Root } from "./root";
import { SignInPage, WindowManagerPage } from "./pages/static";
import { isWindowManager, type WindowManager } from "../wm-guide/steps";

export const rootRoute = createRootRoute({
  component: Root,
  // An unknown path in the hash goes to the history window, without a new history entry.
  notFoundComponent: () => <Navigate to="/" replace />,
});

export const IndexRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/",
  component: lazyRouteComponent(() => import("./pages/history")),
});

const loadSettingsPage = () => import("./pages/settings");

export const SettingsRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/settings",
  component: lazyRouteComponent(loadSettingsPage),
});

export const SignInRoute = createRoute({ getParentRoute: () => rootRoute, path: "/sign-in", component: SignInPage });

export const WelcomeRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/welcome",
  component: lazyRouteComponent(() => import("./pages/welcome")),
});

export const WindowManagerRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/window-manager",
  // Only a manager the guide knows is kept; anything else is dropped (set
  // undefined, since the router lays this over the raw search of the root).
  validateSearch: (search: Record<string, unknown>): { manager?: WindowManager | undefined } => ({
    manager: isWindowManager(search.manager) ? search.manager : undefined,
  }),
  component: WindowManagerPage,
});

export const routeTree = rootRoute.addChildren([IndexRoute, SettingsRoute, SignInRoute, WelcomeRoute, WindowManagerRoute]);

export function createAppRouter() {
  return createRouter({ routeTree, history: createHashHistory(), notFoundMode: "root" });
}

export type AppRouter = ReturnType<typeof createAppRouter>;

declare module "@tanstack/react-router" {
  interface Register {
    router: AppRouter;
  }
}

/** Loads the settings window's code without navigating. */
export function preloadSettings(router: { loadRouteChunk: AppRouter["loadRouteChunk"] }): Promise<void> {
  // The route's own preload swallows a failed load; import directly to see it.
  return loadSettingsPage()
    .then(() => router.loadRouteChunk(SettingsRoute))
    .catch((error: unknown) => {
      console.error("Failed to preload Settings:", error);
    });
}
