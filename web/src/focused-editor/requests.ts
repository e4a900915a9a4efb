// The focused editor's calls: the editor page's load, save and close, and
// the main window's open. Every failure becomes an EditorRequestError whose
// code the page shows.
import { invoke } from "../host";

export type EditorRequestCode = "conflict" | "unavailable" | "denied" | "expired" | "invalid" | "failed";

export type FocusedEditorTarget = { kind: "create" } | { kind: "edit"; itemId: string };

export interface EditorReply {
  intent: "edit" | "create";
  text: string;
  richCapture: boolean;
}

export function codeForStatus(status: unknown): EditorRequestCode {
  switch (status) {
    case 409:
      return "conflict";
    case 404:
      return "unavailable";
    case 403:
      return "denied";
    case 410:
      return "expired";
    case 400:
    case 413:
      return "invalid";
    default:
      return "failed";
  }
}

export class EditorRequestError extends Error {
  readonly code: EditorRequestCode;
  /** The failed call's status; null when it had none (a plain string error). */
  readonly status: number | null;

  constructor(code: EditorRequestCode, message: string, status: number | null = null) {
    super(message);
    this.name = "EditorRequestError";
    this.code = code;
    this.status = status;
  }

  /** From a rejected call's error value: {status, message} or a string. */
  static from(error: unknown): EditorRequestError {
    if (error instanceof EditorRequestError) return error;
    if (typeof error === "object" && error !== null) {
      const { status, message } = error as { status?: unknown; message?: unknown };
      const text = typeof message === "string" ? message : String(error);
      return new EditorRequestError(codeForStatus(status), text, typeof status === "number" ? status : null);
    }
    return new EditorRequestError("failed", typeof error === "string" ? error : String(error));
  }
}

async function request<T>(command: string, args: Record<string, unknown>): Promise<T> {
  try {
    return await invoke<T>(command, args);
  } catch (error) {
    throw EditorRequestError.from(error);
  }
}

export function load(adoptLatest = false): Promise<EditorReply> {
  return request("focused_editor_request", { request: { method: "load", payload: { adoptLatest } } });
}

export function save(text: string): Promise<{ itemId: string }> {
  return request("focused_editor_request", { request: { method: "save", payload: { text } } });
}

export function close(): Promise<null> {
  return request("focused_editor_request", { request: { method: "close" } });
}

export function open(target: FocusedEditorTarget): Promise<null> {
  return request("open_focused_editor", { target });
}
