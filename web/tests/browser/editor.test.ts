// The focused editor page, run as window "focused-editor" with only its
// grants, against the fake host's editor request.
import { describe, expect, it } from "vitest";
import { freshDesktop, type Reply } from "../fake-host/core";
import { origin, useSession, type Session } from "./harness";

type Method = "load" | "save" | "close";
type Answers = Partial<Record<Method, Reply | ((payload: Record<string, unknown>, n: number) => Reply)>>;

const EDIT = { intent: "edit", text: "Plan\n\n- one\n- two", richCapture: false };

function editorDesktop(answers: () => Answers) {
  return () => {
    const d = freshDesktop();
    d.label = "focused-editor";
    const counts: Record<string, number> = {};
    d.scripts.focused_editor_request = (args) => {
      const request = args.request as { method: Method; payload?: Record<string, unknown> };
      counts[request.method] = (counts[request.method] ?? 0) + 1;
      const a = answers()[request.method] ?? { value: request.method === "load" ? EDIT : request.method === "save" ? { itemId: "i".repeat(21) } : null };
      return typeof a === "function" ? a(request.payload ?? {}, counts[request.method]!) : a;
    };
    return d;
  };
}

const requests = (s: Session) =>
  s.fake.callsOf("focused_editor_request").map((c) => c.args.request as { method: Method; payload?: Record<string, unknown> });
const methods = (s: Session) => requests(s).map((r) => r.method);
const status = (code: number | null, message = "no") => ({ error: { kind: "items" as const, status: code, message } });

async function openEditor(s: Session) {
  await s.page.goto(`${origin()}/editor.html`);
  await s.page.waitForSelector(".ProseMirror, .cm-content");
  await expect.poll(() => s.fake.listenerCount("window:close-requested")).toBe(1);
}

async function typeAtEnd(s: Session, text: string) {
  const editable = s.page.locator(".ProseMirror, .cm-content").first();
  await editable.click();
  await s.page.keyboard.press("Control+End");
  await s.page.keyboard.type(text);
}

describe("the focused editor page: start and save", () => {
  // Each test sets its answers before it opens the page; the fake reads them at each call.
  let answers: Answers = {};
  const s = useSession(() => {
    answers = {};
    return { preset: editorDesktop(() => answers) };
  });

  it("shows Opening… while load is held, then the text with the focus in it", async () => {
    answers = { load: { hold: true } };
    const { page, fake } = s.current;
    await page.goto(`${origin()}/editor.html`);
    await page.getByText("Opening…").waitFor();
    expect(requests(s.current)).toEqual([{ method: "load", payload: { adoptLatest: false } }]);
    fake.release("focused_editor_request", { value: EDIT });
    await page.locator(".ProseMirror li", { hasText: "two" }).waitFor();
    await expect.poll(() => page.evaluate(() => document.activeElement?.closest(".ProseMirror") !== null)).toBe(true);
    expect(await page.evaluate(() => performance.getEntriesByName("focused-editor-ready").length)).toBe(1);
    await expect.poll(() => page.getByText("Unsaved changes").count()).toBe(0);
  });

  it("shows only the not-found text on a failed load, and Close sends close", async () => {
    answers = { load: status(404, "Copy not found") };
    const { page } = s.current;
    await page.goto(`${origin()}/editor.html`);
    await page.getByText("This item isn't available to edit.").waitFor();
    await page.getByRole("button", { name: "Close" }).click();
    await expect.poll(() => methods(s.current)).toEqual(["load", "close"]);
  });

  it("marks a visual edit unsaved, and Ctrl+S saves the Markdown and closes", async () => {
    const { page } = s.current;
    await openEditor(s.current);
    await typeAtEnd(s.current, " three");
    await page.getByText("Unsaved changes").waitFor();
    await page.keyboard.press("Control+s");
    await expect.poll(() => methods(s.current)).toEqual(["load", "save", "close"]);
    expect(requests(s.current)[1]!.payload).toEqual({ text: "Plan\n\n- one\n- two three" });
  });

  it("sends nothing for unchanged text or Ctrl+Alt+S, and checks blank text locally", async () => {
    answers = { load: { value: { ...EDIT, text: "", intent: "create" } } };
    const { page, context } = s.current;
    await context.addInitScript(() => localStorage.setItem("focused_editor_preferences", JSON.stringify({ mode: "markdown" })));
    await openEditor(s.current);
    await page.keyboard.press("Control+s");
    await page.keyboard.press("Control+Alt+s");
    await typeAtEnd(s.current, "   ");
    await page.getByText("Unsaved changes").waitFor();
    await page.keyboard.press("Control+s");
    await page.getByText("Add some text before saving.").waitFor();
    await page.keyboard.type("\u0000");
    await page.keyboard.press("Control+s");
    expect(methods(s.current)).toEqual(["load"]);
  });

  it("shows a conflict with Save disabled; Review latest shows the text and Use latest adopts it", async () => {
    answers = {
      save: (_p, n) => (n === 1 ? status(409, "Item text changed since this editor was opened") : { value: { itemId: "i".repeat(21) } }),
      load: (p) => ({ value: { ...EDIT, text: p.adoptLatest ? "Latest" : EDIT.text } }),
    };
    const { page } = s.current;
    await page.goto(`${origin()}/editor.html`);
    await page.locator(".ProseMirror li", { hasText: "two" }).waitFor();
    await typeAtEnd(s.current, "!");
    await page.keyboard.press("Control+s");
    await page.getByText("This item changed since you opened it. Review the latest text before saving.").waitFor();
    expect(await page.getByRole("button", { name: "Save" }).isDisabled()).toBe(true);
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("role"))).toBe("alert");
    await page.getByRole("button", { name: "Review latest" }).click();
    await page.getByText("Latest saved text").waitFor();
    await page.getByRole("button", { name: "Use latest" }).click();
    await page.getByText("Replace your draft with the latest text?").waitFor();
    await page.getByRole("button", { name: "Replace draft" }).click();
    await page.locator(".ProseMirror", { hasText: "Latest" }).waitFor();
    expect(requests(s.current).filter((r) => r.method === "load").map((r) => r.payload)).toEqual([
      { adoptLatest: false },
      { adoptLatest: false },
      { adoptLatest: true },
    ]);
    await typeAtEnd(s.current, " more");
    await expect.poll(() => page.getByRole("button", { name: "Save" }).isDisabled()).toBe(false);
  });

  it("offers Try again after a failure, which sends the save again", async () => {
    answers = { save: (_p, n) => (n === 1 ? status(500, "storage error: disk") : { value: { itemId: "i".repeat(21) } }) };
    const { page } = s.current;
    await openEditor(s.current);
    await typeAtEnd(s.current, "x");
    await page.keyboard.press("Control+s");
    await page.getByText("Couldn't save. Your text is still here.").waitFor();
    await page.getByRole("button", { name: "Try again" }).click();
    await expect.poll(() => methods(s.current)).toEqual(["load", "save", "save", "close"]);
  });

  it("copies the draft after an expired session", async () => {
    answers = { save: status(410, "The editor account changed") };
    const { page, context } = s.current;
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: origin() });
    await openEditor(s.current);
    await typeAtEnd(s.current, " three");
    await page.keyboard.press("Control+s");
    await page.getByText("This editor session has ended. Copy your text, then open the editor again.").waitFor();
    await page.getByRole("button", { name: "Copy my draft" }).click();
    await page.getByRole("button", { name: "Draft copied" }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe("Plan\n\n- one\n- two three");
  });
});

describe("the focused editor page: closing and preferences", () => {
  const s = useSession({ preset: editorDesktop(() => ({})) });

  it("asks before discarding on a close request; Keep editing keeps the text, Discard changes closes", async () => {
    const { page, fake } = s.current;
    await openEditor(s.current);
    await typeAtEnd(s.current, " three");
    await page.getByText("Unsaved changes").waitFor();
    await fake.emit("window:close-requested", null);
    await page.getByText("Discard unsaved changes?").waitFor();
    await page.getByRole("button", { name: "Keep editing" }).click();
    await page.locator(".ProseMirror li", { hasText: "two three" }).waitFor();
    expect(methods(s.current)).toEqual(["load"]);
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("button", { name: "Discard changes" }).click();
    await expect.poll(() => methods(s.current)).toEqual(["load", "close"]);
  });

  it("closes at once when clean, and default-prevents before-unload only while dirty", async () => {
    const { page } = s.current;
    await openEditor(s.current);
    const prevented = () =>
      page.evaluate(() => {
        const e = new Event("beforeunload", { cancelable: true });
        window.dispatchEvent(e);
        return e.defaultPrevented;
      });
    expect(await prevented()).toBe(false);
    await typeAtEnd(s.current, "x");
    await page.getByText("Unsaved changes").waitFor();
    expect(await prevented()).toBe(true);
  });

  it("closes only the popover on Escape, stores preferences at once and resets them", async () => {
    const { page } = s.current;
    await openEditor(s.current);
    await page.getByRole("button", { name: "Editor preferences" }).click();
    await page.getByLabel("Font").selectOption("serif");
    await page.getByLabel("Typewriter focus").check();
    await expect
      .poll(() => page.evaluate(() => JSON.parse(localStorage.getItem("focused_editor_preferences") ?? "null")))
      .toMatchObject({ font: "serif", typewriter: true });
    expect(await page.evaluate(() => ({ ...document.documentElement.dataset }))).toMatchObject({
      font: "serif",
      size: "standard",
      width: "comfortable",
      typewriter: "true",
    });
    await page.keyboard.press("Escape");
    await expect.poll(() => page.getByRole("dialog", { name: "Editor preferences" }).count()).toBe(0);
    expect(methods(s.current)).toEqual(["load"]);
    await page.getByRole("button", { name: "Editor preferences" }).click();
    await page.getByRole("button", { name: "Reset to defaults" }).click();
    await expect
      .poll(() => page.evaluate(() => JSON.parse(localStorage.getItem("focused_editor_preferences") ?? "null")))
      .toEqual({ mode: "visual", font: "sans", size: "standard", width: "comfortable", spellcheck: false, counts: true, typewriter: false });
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await expect.poll(() => methods(s.current)).toEqual(["load", "close"]);
  });

  it("opens a text with raw HTML and a footnote as source-only with a preview, and Edit Markdown edits it", async () => {
    const { page } = s.current;
    s.current.fake.script("focused_editor_request", (args) => {
      const method = (args.request as { method: string }).method;
      return { value: method === "load" ? { ...EDIT, text: "Hi <b>x</b> [a](https://e.example) ![pic](https://e.example/p.png) $x^2$\n\n[^1]: note" } : null };
    });
    const fetched: string[] = [];
    page.on("request", (r) => fetched.push(r.url()));
    await page.goto(`${origin()}/editor.html`);
    await page.getByText("This item uses Markdown that can only be edited in source.").waitFor();
    await page.locator(".focused-editor-image", { hasText: "Image: pic" }).waitFor();
    expect(await page.locator(".focused-editor-prose img, .focused-editor-prose a").count()).toBe(0);
    await page.locator(".focused-editor-prose .katex").waitFor();
    const at = page.url();
    const entries = await page.evaluate(() => history.length);
    await page.locator(".focused-editor-prose .underline", { hasText: "a" }).click();
    expect(page.url()).toBe(at);
    expect(await page.evaluate(() => history.length)).toBe(entries);
    expect(fetched.filter((u) => u.includes("e.example"))).toEqual([]);
    await page.getByRole("button", { name: "Edit Markdown" }).click();
    await page.locator(".cm-content").waitFor();
    await typeAtEnd(s.current, "!");
    await page.getByText("Unsaved changes").waitFor();
  });
});

const MARKDOWN_MODE = () => localStorage.setItem("focused_editor_preferences", JSON.stringify({ mode: "markdown" }));
const sourceText = (s: Session) => s.page.evaluate(() => {
  const view = (document.querySelector(".cm-content") as unknown as { cmView?: { view: { state: { doc: { toString(): string } } } } }).cmView;
  return view ? view.view.state.doc.toString() : (document.querySelector(".cm-content") as HTMLElement).innerText;
});

/** Dispatches a paste or drop carrying `data` (and a file when asked) on the editable. */
async function dispatchTransfer(s: Session, type: "paste" | "drop", data: Record<string, string>, file = false) {
  await s.page.evaluate(
    ([type, data, file]) => {
      const target = document.querySelector(".ProseMirror, .cm-content")!;
      const transfer = new DataTransfer();
      for (const [k, v] of Object.entries(data)) transfer.setData(k, v);
      if (file) transfer.items.add(new File(["bytes"], "notes.pdf", { type: "application/pdf" }));
      const event =
        type === "paste"
          ? new ClipboardEvent("paste", { clipboardData: transfer, bubbles: true, cancelable: true })
          : new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true, clientX: 10, clientY: 10 });
      target.dispatchEvent(event);
    },
    [type, data, file] as const,
  );
}

describe("the focused editor page: modes, input and safety", () => {
  let answers: Answers = {};
  const s = useSession(() => {
    answers = {};
    return { preset: editorDesktop(() => answers) };
  });
  const withText = (text: string) => (answers = { load: { value: { ...EDIT, text } } });

  it("opens 65,537 bytes with the too-large notice and no preview; Edit Markdown edits it and stays dirty", async () => {
    const text = ("word ".repeat(15) + "\n").repeat(819) + "x".repeat(65_537 - 76 * 819);
    expect(new TextEncoder().encode(text).length).toBe(65_537);
    withText(text);
    const { page } = s.current;
    await page.goto(`${origin()}/editor.html`);
    await page.getByText("This item is too long for Visual editing and preview. Edit it as Markdown.").waitFor();
    expect(await page.locator(".focused-editor-prose, .ProseMirror").count()).toBe(0);
    await page.getByRole("button", { name: "Edit Markdown" }).click();
    await page.locator(".cm-content").waitFor();
    await typeAtEnd(s.current, "!");
    await page.getByText("Unsaved changes").waitFor();
    expect(await page.getByRole("button", { name: "Visual", pressed: false }).count()).toBe(1);
    expect(await page.getByRole("button", { name: "Markdown", pressed: true }).count()).toBe(1);
    expect(methods(s.current)).toEqual(["load"]);
  });

  it("refuses 524,289 bytes locally with error.tooLarge, and saves exactly 524,288", async () => {
    // 262,143 two-byte characters are 524,286 bytes; three typed bytes go one over the limit.
    withText("é".repeat(262_143));
    const { page, context } = s.current;
    await context.addInitScript(MARKDOWN_MODE);
    await openEditor(s.current);
    await typeAtEnd(s.current, "abc");
    await page.keyboard.press("Control+s");
    await page.getByText("The text is longer than an item can hold.").waitFor();
    expect(methods(s.current)).toEqual(["load"]);
    // The alert took the focus; back to the end of the text.
    await typeAtEnd(s.current, "");
    await page.keyboard.press("Backspace");
    await expect.poll(() => page.getByRole("button", { name: "Save" }).isDisabled()).toBe(false);
    await page.keyboard.press("Control+s");
    await expect.poll(() => methods(s.current)).toEqual(["load", "save", "close"]);
    const saved = requests(s.current)[1]!.payload!.text as string;
    expect(new TextEncoder().encode(saved).length).toBe(524_288);
  });

  it("edits task lists, tables and image placeholders visually, and loads no image", async () => {
    const fetched: string[] = [];
    const { page } = s.current;
    page.on("request", (r) => fetched.push(r.url()));
    withText("- [ ] milk\n- [x] bread\n\n| a | b |\n| - | - |\n| 1 | 2 |\n\nSee ![chart](https://e.example/c.png) here.");
    await openEditor(s.current);
    await page.locator(".ProseMirror .focused-editor-image", { hasText: "Image: chart" }).waitFor();
    expect(await page.locator("img").count()).toBe(0);
    expect(fetched.filter((u) => u.includes("e.example"))).toEqual([]);
    await page.locator('.ProseMirror li[data-checked] input[type="checkbox"]').first().check();
    await page.getByText("Unsaved changes").waitFor();

    // The table commands appear only while the caret is in the table.
    expect(await page.getByRole("button", { name: "Add row" }).count()).toBe(0);
    await page.locator(".ProseMirror td", { hasText: "2" }).click();
    await page.getByRole("button", { name: "Add row" }).click();
    await expect.poll(() => page.locator(".ProseMirror tr").count()).toBe(3);
    await page.locator(".ProseMirror li", { hasText: "milk" }).click();
    await expect.poll(() => page.getByRole("button", { name: "Add row" }).count()).toBe(0);

    await page.keyboard.press("Control+s");
    await expect.poll(() => methods(s.current)).toEqual(["load", "save", "close"]);
    const saved = requests(s.current)[1]!.payload!.text as string;
    expect(saved).toMatch(/^- \[x\] milk\n- \[x\] bread\n/);
    expect(saved).toMatch(/\| 1 +\| 2 +\|\n\| +\| +\|/);
    expect(saved).toContain("See ![chart](https://e.example/c.png) here.");
  });

  it("shows the caret's marks and blocks on the bar", async () => {
    withText("**bold** and plain\n\n> quoted");
    const { page } = s.current;
    await openEditor(s.current);
    const pressed = (name: string) => page.getByRole("button", { name, exact: true }).getAttribute("aria-pressed");
    await page.locator(".ProseMirror strong").click();
    await expect.poll(() => pressed("Bold")).toBe("true");
    await page.locator(".ProseMirror blockquote").click();
    await expect.poll(() => pressed("Bold")).toBe("false");
    await expect.poll(() => pressed("Quote")).toBe("true");
  });

  it("gives the corpus verdicts in Chromium for a sample of files", async () => {
    const { readFileSync } = await import("node:fs");
    const dir = new URL("../../src/editor/tests/corpus/", import.meta.url);
    const expected = JSON.parse(readFileSync(new URL("expectations.json", dir), "utf8")) as Record<string, { verdict: string }>;
    const { page } = s.current;
    for (const file of ["task-list.md", "table-aligned.md", "escapes-entities.md", "lists-loose.md", "footnote.md", "list-mixed-task.md"]) {
      withText(readFileSync(new URL(file, dir), "utf8"));
      await page.goto(`${origin()}/editor.html`);
      await page.locator(".ProseMirror, .focused-editor-prose").first().waitFor();
      const got = (await page.locator(".ProseMirror").count()) > 0 ? "visual" : "sourceOnly";
      expect(got, file).toBe(expected[file]!.verdict);
    }
  });

  it("pastes HTML as its plain text, and refuses dropped files and HTML with notice.dropText", async () => {
    withText("Start");
    const { page } = s.current;
    await openEditor(s.current);
    await typeAtEnd(s.current, " ");
    await dispatchTransfer(s.current, "paste", { "text/html": "<b>bold</b><img src='https://e.example/x.png'>", "text/plain": "plain words" });
    await page.locator(".ProseMirror p", { hasText: "Start plain words" }).waitFor();
    expect(await page.locator(".ProseMirror strong, .ProseMirror b, img").count()).toBe(0);

    await dispatchTransfer(s.current, "drop", {}, true);
    await page.getByText("Paste text or Markdown. Files and web content can't be dropped here.").waitFor();
    await page.keyboard.type("!");
    await expect.poll(() => page.getByRole("status").count()).toBe(0);
    await dispatchTransfer(s.current, "drop", { "text/html": "<i>web</i>", "text/plain": "web" });
    await page.getByText("Paste text or Markdown. Files and web content can't be dropped here.").waitFor();
    expect(await page.locator(".ProseMirror").innerText()).toBe("Start plain words!");
  });

  it("continues lists on Enter, removes the marker on Backspace, links a pasted URL and completes HTML tags in Markdown mode", async () => {
    withText("- one");
    const { page, context } = s.current;
    await context.addInitScript(MARKDOWN_MODE);
    await openEditor(s.current);
    await typeAtEnd(s.current, "");
    await page.keyboard.press("Enter");
    await expect.poll(() => sourceText(s.current)).toBe("- one\n- ");
    await page.keyboard.type("two");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Backspace");
    await expect.poll(() => sourceText(s.current)).toMatch(/^- one\n- two\n\s*$/);

    await page.keyboard.type("docs");
    await page.keyboard.press("Shift+Home");
    await dispatchTransfer(s.current, "paste", { "text/plain": "www.example.test/guide" });
    await expect.poll(() => sourceText(s.current)).toMatch(/\[docs\]\(https:\/\/www\.example\.test\/guide\)$/);

    await page.keyboard.press("End");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Enter");
    await page.keyboard.type("<kb");
    await page.locator('.cm-tooltip-autocomplete li[role="option"]', { hasText: "<kbd" }).click();
    await expect.poll(() => sourceText(s.current)).toMatch(/\n {2}<kbd>?$/);
  });

  it("marks the caret's block with typewriter focus on, and follows the caret", async () => {
    withText("First paragraph.\n\nSecond paragraph.\n\n- an item");
    const { page, context } = s.current;
    await context.addInitScript(() => localStorage.setItem("focused_editor_preferences", JSON.stringify({ typewriter: true })));
    await openEditor(s.current);
    const active = () => page.locator(".ProseMirror .is-typewriter-active").allInnerTexts();
    await page.locator(".ProseMirror p", { hasText: "Second" }).click();
    await expect.poll(active).toEqual(["Second paragraph."]);
    await page.locator(".ProseMirror li p").click();
    await expect.poll(active).toEqual(["an item"]);
    await page.getByRole("button", { name: "Editor preferences" }).click();
    await page.getByLabel("Typewriter focus").uncheck();
    await expect.poll(active).toEqual([]);
    expect(await page.evaluate(() => document.documentElement.dataset.typewriter)).toBe("false");
  });

  it.each(["visual", "markdown"])("keeps the caret's line in the middle of the view with typewriter on (%s)", async (mode) => {
    withText(Array.from({ length: 80 }, (_, i) => `Paragraph ${i + 1}.`).join("\n\n"));
    const { page, context } = s.current;
    await context.addInitScript((m) => localStorage.setItem("focused_editor_preferences", JSON.stringify({ mode: m, typewriter: true })), mode);
    await openEditor(s.current);
    // How far the caret's line is from the middle of the scrolling column.
    const offCentre = () =>
      page.evaluate(() => {
        const range = getSelection()!.getRangeAt(0);
        const caret = range.getClientRects()[0] ?? (range.startContainer as Element).getBoundingClientRect?.() ?? range.getBoundingClientRect();
        const column = document.querySelector(".focused-editor-column")!.getBoundingClientRect();
        return Math.abs((caret.top + caret.bottom) / 2 - (column.top + column.height / 2));
      });
    await page.keyboard.press("Control+End");
    await expect.poll(offCentre).toBeLessThan(40);
    await page.keyboard.press("Control+Home");
    for (let i = 0; i < 30; i++) await page.keyboard.press("ArrowDown");
    await expect.poll(offCentre).toBeLessThan(40);
  });

  it("puts the focus on the title for a coarse pointer", async () => {
    const { page } = s.current;
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Emulation.setTouchEmulationEnabled", { enabled: true, maxTouchPoints: 1 });
    await cdp.send("Emulation.setEmitTouchEventsForMouse", { enabled: true });
    await page.goto(`${origin()}/editor.html`);
    await page.locator(".ProseMirror").waitFor();
    expect(await page.evaluate(() => matchMedia("(pointer: coarse)").matches)).toBe(true);
    await expect.poll(() => page.evaluate(() => document.activeElement?.tagName)).toBe("H1");
  });
});

describe("the focused editor page: timing and closing edge cases", () => {
  let answers: Answers = {};
  const s = useSession(() => {
    answers = {};
    return { preset: editorDesktop(() => answers) };
  });

  it("checks dirty 150 ms after a change above 65,536 characters", async () => {
    const { page, context } = s.current;
    await context.addInitScript(MARKDOWN_MODE);
    await page.clock.install({ time: new Date("2026-01-01T00:00:00Z") });
    answers = { load: { value: { ...EDIT, text: "a\n".repeat(32_769) } } };
    await openEditor(s.current);
    await page.clock.pauseAt(new Date("2026-01-01T01:00:00Z"));
    await typeAtEnd(s.current, "z");
    await page.clock.runFor(149);
    expect(await page.getByText("Unsaved changes").count()).toBe(0);
    await page.clock.runFor(2);
    await page.getByText("Unsaved changes").waitFor();
  });

  it("ignores Escape while an input method composes", async () => {
    const { page } = s.current;
    await openEditor(s.current);
    await typeAtEnd(s.current, "!");
    await page.getByText("Unsaved changes").waitFor();
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Input.imeSetComposition", { text: "か", selectionStart: 1, selectionEnd: 1 });
    await page.evaluate(() =>
      document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true, isComposing: true })),
    );
    await cdp.send("Input.insertText", { text: "か" });
    // A later action that shows: by then a dialog the Escape asked for would be up too.
    await page.getByRole("button", { name: "Editor preferences" }).click();
    await page.getByRole("dialog", { name: "Editor preferences" }).waitFor();
    expect(await page.getByText("Discard unsaved changes?").count()).toBe(0);
    expect(await page.locator(".ProseMirror").innerText()).toContain("two!か");
    expect(methods(s.current)).toEqual(["load"]);
  });

  it("leaves Cancel and Escape working after a failed close", async () => {
    answers = { close: (_p, n) => (n <= 2 ? status(500, "Could not close") : { value: null }) };
    const { page } = s.current;
    await openEditor(s.current);
    await typeAtEnd(s.current, "!");
    await page.keyboard.press("Control+s");
    await expect.poll(() => methods(s.current)).toEqual(["load", "save", "close"]);
    await expect.poll(() => page.getByRole("button", { name: "Cancel" }).isDisabled()).toBe(false);
    await page.getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => methods(s.current)).toEqual(["load", "save", "close", "close"]);
    await page.keyboard.press("Escape");
    await expect.poll(() => methods(s.current)).toEqual(["load", "save", "close", "close", "close"]);
  });
});
