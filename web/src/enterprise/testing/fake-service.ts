// The fake service for page-environment tests: the page environment replaces
// Node's URL, which the fake's own module loading needs, so it runs in a Node
// child process on a free port.
import { spawn, type ChildProcess } from "node:child_process";
import { resolve } from "node:path";
import { pathToFileURL } from "node:url";

export interface ChildFakeService {
  origin: string;
  control(path: string, body?: unknown, method?: string): Promise<any>;
  stop(): void;
}

/** `fetch` is the one to reach it with (a fake desktop replaces the global one). */
export async function startChildFakeService(fetch: typeof globalThis.fetch = globalThis.fetch): Promise<ChildFakeService> {
  const module = pathToFileURL(resolve(process.cwd(), "../tests/fake-service/service.mjs")).href;
  const child: ChildProcess = spawn(
    process.execPath,
    ["--input-type=module", "-e", `const s = (await import(${JSON.stringify(module)})).createFakeService(); console.log(await s.listen(0));`],
    { stdio: ["ignore", "pipe", "inherit"] },
  );
  const port = await new Promise<string>((ok, fail) => {
    child.stdout!.once("data", (chunk: Buffer) => ok(chunk.toString().trim()));
    child.once("exit", (code) => fail(new Error(`fake service exited with ${code}`)));
  });
  const origin = `http://127.0.0.1:${port}`;
  return {
    origin,
    async control(path, body = {}, method = "POST") {
      const res = await fetch(`${origin}/__control/${path}`, {
        method,
        headers: { "Content-Type": "application/json" },
        body: method === "GET" ? undefined : JSON.stringify(body),
      });
      if (!res.ok) throw new Error(`${path}: ${res.status}`);
      return res.json();
    },
    stop: () => void child.kill(),
  };
}
