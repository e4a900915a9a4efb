// Pages that load with the main module; their issues fill them.
export function SignInPage() {
  return <div id="main-content" data-route="sign-in" />;
}

export function WindowManagerPage() {
  return <main id="main-content" tabIndex={-1} data-route="window-manager" />;
}
