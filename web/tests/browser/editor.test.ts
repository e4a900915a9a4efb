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
    await page.goto(`${origin()}/editor.html`);
    await page.getByText("This item uses Markdown that can only be edited in source.").waitFor();
    await page.locator(".focused-editor-image", { hasText: "Image: pic" }).waitFor();
    expect(await page.locator(".focused-editor-prose img, .focused-editor-prose a").count()).toBe(0);
    await page.locator(".focused-editor-prose .katex").waitFor();
    await page.getByRole("button", { name: "Edit Markdown" }).click();
    await page.locator(".cm-content").waitFor();
    await typeAtEnd(s.current, "!");
    await page.getByText("Unsaved changes").waitFor();
  });
});
