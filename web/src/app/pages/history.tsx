// Filled by the issue that builds this window.
export default function Page() {
  return <main id="main-content" tabIndex={-1} data-route="history" />;
}
