// The fake host's file system must refuse what the shell refuses, or tests
// over it would pass code that the program rejects.
import { describe, expect, it } from "vitest";
import { useFakeDesktopWithFiles } from "../../tests/fake-host/unit";
import { fs, path } from "./index";

const fake = useFakeDesktopWithFiles();

describe("fake fs scopes", () => {
  it.each<[string, (data: string, cache: string) => Promise<unknown>, string | null]>([
    ["write below the clipboard root", (d) => fs.writeFile(`${d}/clipboard/x`, new Uint8Array([1])), null],
    ["read the clipboard root itself", (d) => fs.readFile(`${d}/clipboard`), "forbidden path"],
    ["write outside the root", (d) => fs.writeFile(`${d}/other`, new Uint8Array([1])), "forbidden path"],
    ["a path climbing out with ..", (d) => fs.exists(`${d}/clipboard/../x`), "forbidden path"],
    ["a relative path", () => fs.exists("clipboard/x"), "forbidden path"],
    ["a sibling whose name extends the root", (d) => fs.mkdir(`${d}/clipboard2`), "forbidden path"],
    ["remove in the drag-out folder", (_d, c) => fs.remove(`${c}/drag-out`, { recursive: true }), null],
    ["write in the drag-out folder", (_d, c) => fs.writeFile(`${c}/drag-out/x`, new Uint8Array([1])), "forbidden path"],
  ])("%s", async (_name, call, refusal) => {
    const data = await path.appDataDir();
    const cache = await path.appCacheDir();
    await fs.mkdir(`${data}/clipboard`).catch(() => undefined);
    const outcome = call(data, cache);
    if (refusal === null) await expect(outcome).resolves.not.toThrow();
    else await expect(outcome).rejects.toMatch(refusal);
  });

  it("createNew refuses an existing file; bytes come back as written", async () => {
    const file = `${fake.files.data("clipboard")}/f`;
    await fs.mkdir(fake.files.data("clipboard"), { mode: 0o700 });
    await fs.writeFile(file, new Uint8Array([1, 2]), { createNew: true, mode: 0o600 });
    await expect(fs.writeFile(file, new Uint8Array([3]), { createNew: true })).rejects.toBe(`write_file ${file}: File exists`);
    expect(Array.from(await fs.readFile(file))).toEqual([1, 2]);
    await expect(fs.mkdir(fake.files.data("clipboard"))).rejects.toMatch("File exists");
  });
});
