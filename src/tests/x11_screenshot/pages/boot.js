// Raw bridge calls for the screenshot fixture pages.
window.call = async (cmd, body) => {
  const r = await fetch("ipc://localhost/" + encodeURIComponent(cmd), {
    method: "POST",
    body: body === undefined ? "" : typeof body === "string" ? body : JSON.stringify(body),
    headers: { "Content-Type": "text/plain" },
  });
  const type = r.headers.get("Content-Type") || "";
  const value = type.startsWith("application/octet-stream")
    ? Array.from(new Uint8Array(await r.arrayBuffer()))
    : JSON.parse(await r.text());
  return { status: r.status, type, value };
};
window.received = [];
window.listenTo = async (event) => {
  const handler = window.__TANDRILL_SHELL__.callbacks.register((e) => window.received.push(e));
  return (await window.call("plugin:event|listen", { event, handler })).value;
};
window.booted = true;
