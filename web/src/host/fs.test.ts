import { beforeEach, describe, expect, it } from "vitest";

import { FakeShell } from "./fake";
import { fs, openUrl } from "./index";

let fake: FakeShell;
beforeEach(() => {
  fake = new FakeShell();
  fake.install();
});

const answerNull = (...cmds: string[]) => cmds.forEach((c) => fake.handlers.set(c, () => ({ json: null })));

describe("fs", () => {
  it.each([
    ["exists", () => fs.exists("/d/a"), "plugin:fs|exists", { path: "/d/a" }],
    ["mkdir", () => fs.mkdir("/d/a"), "plugin:fs|mkdir", { path: "/d/a" }],
    [
      "mkdir with options",
      () => fs.mkdir("/d/a", { recursive: true, mode: 0o700 }),
      "plugin:fs|mkdir",
      { path: "/d/a", options: { recursive: true, mode: 0o700 } },
    ],
    ["remove", () => fs.remove("/d/a", { recursive: true }), "plugin:fs|remove", { path: "/d/a", options: { recursive: true } }],
    ["rename", () => fs.rename("/d/a", "/d/b"), "plugin:fs|rename", { oldPath: "/d/a", newPath: "/d/b" }],
    ["copyFile", () => fs.copyFile("/d/a", "/d/b"), "plugin:fs|copy_file", { fromPath: "/d/a", toPath: "/d/b" }],
    ["readFile", () => fs.readFile("/d/a"), "plugin:fs|read_file", { path: "/d/a" }],
    [
      "open",
      () => fs.open("/d/a", { write: true, createNew: true }),
      "plugin:fs|open",
      { path: "/d/a", options: { write: true, createNew: true } },
    ],
  ])("%s sends its JSON arguments", async (_name, call, cmd, args) => {
    fake.handlers.set(cmd, () => (cmd === "plugin:fs|read_file" ? { bytes: new Uint8Array([1]) } : { json: 3 }));
    await call();
    expect(fake.calls).toHaveLength(1);
    expect(fake.calls[0]).toMatchObject({ cmd, contentType: "text/plain", args });
  });

  it("readFile gives the bytes", async () => {
    fake.handlers.set("plugin:fs|read_file", () => ({ bytes: new Uint8Array([0, 255, 7]) }));
    const data = await fs.readFile("/d/a");
    expect(data).toBeInstanceOf(Uint8Array);
    expect(Array.from(data)).toEqual([0, 255, 7]);
  });

  it("writeFile sends the bytes raw with path and options in the header", async () => {
    answerNull("plugin:fs|write_file");
    await fs.writeFile("/d/a b", new Uint8Array([5, 6]), { mode: 0o600, append: true });
    const call = fake.calls[0];
    expect(call.contentType).toBe("application/octet-stream");
    expect(Array.from(call.body)).toEqual([5, 6]);
    expect(JSON.parse(decodeURIComponent(call.headerArgs!))).toEqual({ path: "/d/a b", options: { mode: 0o600, append: true } });
  });

  it("a handle writes bytes by rid and closes its resource", async () => {
    fake.handlers.set("plugin:fs|open", () => ({ json: 42 }));
    fake.handlers.set("plugin:fs|write", (c) => ({ json: c.body.length }));
    answerNull("plugin:resources|close");
    const file = await fs.open("/d/a", { write: true, create: true });
    expect(file.rid).toBe(42);
    expect(await file.write(new Uint8Array([1, 2, 3]))).toBe(3);
    await file.close();
    const [, write, close] = fake.calls;
    expect(write.contentType).toBe("application/octet-stream");
    expect(JSON.parse(decodeURIComponent(write.headerArgs!))).toEqual({ rid: 42 });
    expect(close).toMatchObject({ cmd: "plugin:resources|close", args: { rid: 42 } });
  });

  it("a refusal rejects with the native text", async () => {
    fake.handlers.set("plugin:fs|read_file", () => ({ status: 500, json: "forbidden path: /etc/passwd" }));
    await expect(fs.readFile("/etc/passwd")).rejects.toBe("forbidden path: /etc/passwd");
  });
});

describe("openUrl", () => {
  it("sends the URL and passes the refusal on", async () => {
    fake.handlers.set("plugin:opener|open_url", (c) =>
      (c.args as { url: string }).url.startsWith("https:")
        ? { json: null }
        : { status: 500, json: `Not allowed to open URL ${(c.args as { url: string }).url}` },
    );
    await expect(openUrl("https://tandrill.app/")).resolves.toBeNull();
    await expect(openUrl("http://example.org/")).rejects.toBe("Not allowed to open URL http://example.org/");
    expect(fake.calls.map((c) => c.args)).toEqual([{ url: "https://tandrill.app/" }, { url: "http://example.org/" }]);
  });
});
