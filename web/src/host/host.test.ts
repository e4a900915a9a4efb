import { beforeEach, describe, expect, it } from "vitest";

import { FakeShell } from "./fake";
import { Channel, app, convertAssetSrc, currentWindow, invoke, listen, path, platform } from "./index";

let fake: FakeShell;
beforeEach(() => {
  fake = new FakeShell();
  fake.install();
});

describe("invoke", () => {
  it("sends JSON as text and reads JSON back", async () => {
    fake.handlers.set("echo", (c) => ({ json: { got: c.args } }));
    const reply = await invoke("echo", { a: 1, nested: { b: [true, null, "é"] } });
    expect(reply).toEqual({ got: { a: 1, nested: { b: [true, null, "é"] } } });
    expect(fake.calls[0]).toMatchObject({ cmd: "echo", contentType: "text/plain" });
  });

  it("sends {} without arguments and encodes the name", async () => {
    fake.handlers.set("plugin:app|name", (c) => ({ json: c.args }));
    expect(await invoke("plugin:app|name")).toEqual({});
  });

  it.each([
    ["an ArrayBuffer", () => new Uint8Array([1, 2, 255]).buffer],
    ["a Uint8Array", () => new Uint8Array([1, 2, 255])],
    ["a view into a larger buffer", () => new Uint8Array([9, 1, 2, 255, 9]).subarray(1, 4)],
  ])("sends %s raw with its arguments in the header", async (_what, bytes) => {
    fake.handlers.set("up", () => ({ json: null }));
    await invoke("up", bytes(), { name: "a b&c", n: 2 });
    const call = fake.calls[0];
    expect(call.contentType).toBe("application/octet-stream");
    expect(Array.from(call.body)).toEqual([1, 2, 255]);
    expect(JSON.parse(decodeURIComponent(call.headerArgs!))).toEqual({ name: "a b&c", n: 2 });
  });

  it("gives an ArrayBuffer for a bytes reply", async () => {
    fake.handlers.set("png", () => ({ bytes: new Uint8Array([137, 80, 78, 71]) }));
    const reply = await invoke<ArrayBuffer>("png");
    expect(reply).toBeInstanceOf(ArrayBuffer);
    expect(Array.from(new Uint8Array(reply))).toEqual([137, 80, 78, 71]);
  });

  it.each([
    ["a string", 403, "Command x not allowed by ACL"],
    ["an object", 400, { status: 409, message: "conflict" }],
    ["null", 400, null],
    ["a too-large refusal", 413, "request too large"],
  ])("rejects with the raw error value: %s", async (_what, status, value) => {
    fake.handlers.set("x", () => ({ status, json: value }));
    await expect(invoke("x")).rejects.toEqual(value);
  });
});

describe("listen", () => {
  it("delivers events until unlisten", async () => {
    let eventId = 0;
    fake.handlers.set("plugin:event|listen", () => ({ json: ++eventId }));
    fake.handlers.set("plugin:event|unlisten", () => ({ json: null }));
    const got: unknown[] = [];
    const unlisten = await listen<number>("items:changed", (e) => got.push(e.payload));
    const { handler } = fake.calls[0].args as { event: string; handler: number };
    expect(fake.calls[0].args).toEqual({ event: "items:changed", handler });
    fake.global.dispatch(handler, { event: "items:changed", id: 1, payload: 7 });
    await unlisten();
    fake.global.dispatch(handler, { event: "items:changed", id: 1, payload: 8 });
    expect(got).toEqual([7]);
    expect(fake.calls[1]).toMatchObject({ cmd: "plugin:event|unlisten", args: { event: "items:changed", eventId: 1 } });
    expect(fake.registered()).not.toContain(handler);
    await unlisten();
    expect(fake.calls).toHaveLength(2);
  });

  it("ends a listener aborted before listen resolved", async () => {
    let resolveListen: (a: { json: number }) => void = () => {};
    fake.handlers.set("plugin:event|listen", () => new Promise((ok) => (resolveListen = ok)));
    fake.handlers.set("plugin:event|unlisten", () => ({ json: null }));
    const abort = new AbortController();
    const got: unknown[] = [];
    const pending = listen("tick", (e) => got.push(e), { signal: abort.signal });
    await Promise.resolve();
    await new Promise((ok) => setTimeout(ok, 0));
    const { handler } = fake.calls[0].args as { handler: number };
    abort.abort();
    fake.global.dispatch(handler, { event: "tick", id: 5, payload: 1 });
    resolveListen({ json: 5 });
    await pending;
    expect(got).toEqual([]);
    expect(fake.calls[1]).toMatchObject({ cmd: "plugin:event|unlisten", args: { event: "tick", eventId: 5 } });
  });

  it("frees its callback when listen is refused", async () => {
    fake.handlers.set("plugin:event|listen", () => ({ status: 403, json: "Command plugin:event|listen not allowed by ACL" }));
    await expect(listen("x", () => {})).rejects.toBe("Command plugin:event|listen not allowed by ACL");
    expect(fake.registered()).toEqual([]);
  });
});

describe("Channel", () => {
  it("travels as its id and delivers in index order", async () => {
    const got: number[] = [];
    const channel = new Channel<number>((m) => got.push(m));
    fake.handlers.set("stream", (c) => ({ json: c.args }));
    expect(await invoke("stream", { onMessage: channel })).toEqual({ onMessage: { __channel__: channel.id } });
    for (const index of [1, 0, 3, 2, 4]) fake.global.dispatch(channel.id, { index, message: index * 10 });
    expect(got).toEqual([0, 10, 20, 30, 40]);
    channel.close();
    expect(fake.registered()).not.toContain(channel.id);
  });
});

describe("convertAssetSrc", () => {
  it.each([
    ["/home/u/.local/share/app/clipboard/a b.png", "asset://localhost/%2Fhome%2Fu%2F.local%2Fshare%2Fapp%2Fclipboard%2Fa%20b.png"],
    ["/c/shot#1.png", "asset://localhost/%2Fc%2Fshot%231.png"],
    ["/c/what?.png", "asset://localhost/%2Fc%2Fwhat%3F.png"],
    ["/c/100%.png", "asset://localhost/%2Fc%2F100%25.png"],
    ["/c/ünï✓.png", "asset://localhost/%2Fc%2F%C3%BCn%C3%AF%E2%9C%93.png"],
  ])("%s", (input, url) => {
    expect(convertAssetSrc(input)).toBe(url);
    expect(decodeURIComponent(new URL(url).pathname.slice(1))).toBe(input);
  });
});

describe("window, app and path", () => {
  it("act on the calling window without a label", async () => {
    for (const c of ["plugin:window|is_visible", "plugin:window|show", "plugin:window|set_always_on_top", "plugin:window|start_dragging"])
      fake.handlers.set(c, () => ({ json: c.endsWith("is_visible") ? true : null }));
    const w = currentWindow();
    expect(w.label).toBe("main");
    expect(platform()).toBe("linux");
    expect(await w.isVisible()).toBe(true);
    await w.show();
    await w.setAlwaysOnTop(false);
    await w.startDragging();
    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["plugin:window|is_visible", {}],
      ["plugin:window|show", {}],
      ["plugin:window|set_always_on_top", { value: false }],
      ["plugin:window|start_dragging", {}],
    ]);
  });

  it("reads identity and folders through the core commands", async () => {
    fake.handlers.set("plugin:app|name", () => ({ json: "tandrill" }));
    fake.handlers.set("plugin:app|version", () => ({ json: "0.0.54" }));
    fake.handlers.set("plugin:app|identifier", () => ({ json: "app.tandrill.desktop" }));
    fake.handlers.set("plugin:path|resolve_directory", (c) => ({ json: `/d/${(c.args as { directory: string }).directory}` }));
    fake.handlers.set("plugin:path|join", (c) => ({ json: (c.args as { paths: string[] }).paths.join("/") }));
    expect([await app.getName(), await app.getVersion(), await app.getIdentifier()]).toEqual([
      "tandrill",
      "0.0.54",
      "app.tandrill.desktop",
    ]);
    expect([await path.appDataDir(), await path.appCacheDir(), await path.join("/a", "b")]).toEqual([
      "/d/AppData",
      "/d/AppCache",
      "/a/b",
    ]);
  });

  it("hands window events to their listeners", async () => {
    fake.handlers.set("plugin:event|listen", () => ({ json: 1 }));
    let closes = 0;
    await currentWindow().onCloseRequested(() => closes++);
    const { event, handler } = fake.calls[0].args as { event: string; handler: number };
    expect(event).toBe("window:close-requested");
    fake.global.dispatch(handler, { event, id: 1, payload: null });
    expect(closes).toBe(1);
  });
});
