// The harness pages' own helpers: raw bridge calls with their status.
window.violations = [];
document.addEventListener("securitypolicyviolation", (e) => {
  window.violations.push({ directive: e.violatedDirective, blocked: e.blockedURI });
});
window.call = async (cmd, body, init = {}) => {
  const r = await fetch("ipc://localhost/" + encodeURIComponent(cmd), {
    method: "POST",
    body: body === undefined ? "" : typeof body === "string" ? body : JSON.stringify(body),
    headers: { "Content-Type": "text/plain" },
    ...init,
  });
  const type = r.headers.get("Content-Type") || "";
  const value = type.startsWith("application/octet-stream")
    ? Array.from(new Uint8Array(await r.arrayBuffer()))
    : JSON.parse(await r.text());
  return { status: r.status, type, value, origin: r.headers.get("Access-Control-Allow-Origin") };
};
window.received = [];
window.listenTo = async (event) => {
  const handler = window.__TANDRILL_SHELL__.callbacks.register((e) => window.received.push(e));
  const r = await window.call("plugin:event|listen", { event, handler });
  return r.value;
};
window.booted = true;
