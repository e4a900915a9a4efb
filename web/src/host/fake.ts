// A fake shell for the host's tests: the global of the init script, and a
// fetch that answers as the native bridge would.
import type { ShellGlobal } from "./shell";

export interface Call {
  cmd: string;
  contentType: string | null;
  args: unknown;
  headerArgs: string | null;
  body: Uint8Array;
}

export interface Answer {
  status?: number;
  json?: unknown;
  bytes?: Uint8Array;
}

export class FakeShell {
  readonly calls: Call[] = [];
  private readonly callbacks = new Map<number, { fn: (p: unknown) => void; once: boolean }>();
  private next = 1;
  handlers = new Map<string, (call: Call) => Answer | Promise<Answer>>();

  readonly global: ShellGlobal = {
    label: "main",
    platform: "linux",
    ipc: "fake-ipc://host/",
    asset: "asset://localhost/",
    callbacks: {
      register: (fn, once = false) => {
        const id = this.next++;
        this.callbacks.set(id, { fn, once });
        return id;
      },
      unregister: (id) => void this.callbacks.delete(id),
    },
    dispatch: (id, payload) => {
      const c = this.callbacks.get(id);
      if (!c) return;
      if (c.once) this.callbacks.delete(id);
      c.fn(payload);
    },
  };

  registered(): number[] {
    return [...this.callbacks.keys()];
  }

  install(): void {
    globalThis.__TANDRILL_SHELL__ = this.global;
    globalThis.fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
      const url = String(input);
      if (!url.startsWith(this.global.ipc)) throw new TypeError("unexpected URL " + url);
      const cmd = decodeURIComponent(url.slice(this.global.ipc.length));
      const headers = new Headers(init?.headers);
      const body = new Uint8Array(await new Response(init?.body ?? "").arrayBuffer());
      const contentType = headers.get("Content-Type");
      const text = new TextDecoder().decode(body);
      const call: Call = {
        cmd,
        contentType,
        args: contentType === "application/octet-stream" ? null : text === "" ? {} : JSON.parse(text),
        headerArgs: headers.get("Tandrill-Invoke-Args"),
        body,
      };
      this.calls.push(call);
      const handler = this.handlers.get(cmd);
      const answer: Answer = handler ? await handler(call) : { status: 404, json: `command ${cmd} not found` };
      if (answer.bytes)
        return new Response(answer.bytes as unknown as BodyInit, {
          status: answer.status ?? 200,
          headers: { "Content-Type": "application/octet-stream" },
        });
      return new Response(JSON.stringify(answer.json ?? null), {
        status: answer.status ?? 200,
        headers: { "Content-Type": "application/json" },
      });
    }) as typeof fetch;
  }
}
