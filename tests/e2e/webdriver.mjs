// A small W3C WebDriver client over fetch, and the WebKitWebDriver process.
import { spawn } from "node:child_process";
import net from "node:net";

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

export class Driver {
  constructor(base, child) {
    this.base = base;
    this.child = child;
    this.session = null;
  }

  static async start() {
    const port = await freePort();
    const child = spawn("WebKitWebDriver", [`--port=${port}`], { stdio: ["ignore", "inherit", "inherit"] });
    const driver = new Driver(`http://127.0.0.1:${port}`, child);
    for (;;) {
      try {
        const r = await fetch(driver.base + "/status");
        if (r.ok) break;
      } catch {}
      if (child.exitCode !== null) throw new Error("WebKitWebDriver exited with " + child.exitCode);
      await new Promise((ok) => setTimeout(ok, 50));
    }
    return driver;
  }

  async request(method, path, body) {
    const r = await fetch(this.base + path, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await r.json();
    if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  async newSession(binary, args) {
    const value = await this.request("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
    });
    this.session = value.sessionId;
    return value;
  }

  // Runs `body` (an async function body, with `args` as its arguments) in the page.
  async run(body, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
        .then((value) => done({ value }), (error) => done({ thrown: error instanceof Error ? String(error) : error }));`;
    const r = await this.request("POST", `/session/${this.session}/execute/async`, { script, args });
    if (r && "thrown" in r) throw new Error("page threw: " + JSON.stringify(r.thrown));
    return r?.value;
  }

  // Ends the session, then the driver. Closing the session waits for the
  // program to quit; that wait is bounded so that a program that does not
  // quit fails the next check (the display goes away with the session)
  // instead of holding the whole test run until its timeout.
  async stop() {
    if (this.session) {
      try {
        await fetch(`${this.base}/session/${this.session}`, {
          method: "DELETE",
          signal: AbortSignal.timeout(15000),
        });
      } catch (e) {
        process.stderr.write(`webdriver: closing the session failed: ${e}\n`);
      }
    }
    this.child.kill("SIGTERM");
  }
}
